// A static file server on Node's own http and https modules, for the tests:
//   node file_server.js ROOT PORT [TLS_PORT CERTIFICATE KEY]
// serves the files under ROOT on 127.0.0.1:PORT over http and, given the
// rest, on TLS_PORT over https with the PEM files; with a strong ETag and Last-Modified, and the open-ended ranges
// ("bytes=N-") a resumption asks for, honouring If-Range. Anything else is
// 404. It runs until it is killed.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const [root, port, tlsPort, certificate, key] = process.argv.slice(2);

function serve(request, response) {
  const file = path.join(root, path.normalize(decodeURIComponent(request.url.split('?')[0])));
  fs.stat(file, (error, stats) => {
    if (error || !stats.isFile() || !file.startsWith(root)) {
      response.writeHead(404, {'Content-Type': 'text/plain'});
      response.end('Not Found\n');
      return;
    }
    const etag = '"' + stats.size.toString(16) + '-' + stats.mtimeMs.toString(16) + '"';
    const lastModified = stats.mtime.toUTCString();
    const headers = {'ETag': etag, 'Last-Modified': lastModified, 'Accept-Ranges': 'bytes'};
    const range = /^bytes=(\d+)-$/.exec(request.headers['range'] || '');
    const ifRange = request.headers['if-range'];
    const ranged = range && (!ifRange || ifRange === etag || ifRange === lastModified);
    const start = ranged ? Number(range[1]) : 0;
    if (ranged && start >= stats.size) {
      headers['Content-Range'] = 'bytes */' + stats.size;
      response.writeHead(416, headers);
      response.end();
      return;
    }
    headers['Content-Length'] = stats.size - start;
    if (ranged) headers['Content-Range'] = `bytes ${start}-${stats.size - 1}/${stats.size}`;
    response.writeHead(ranged ? 206 : 200, headers);
    if (request.method === 'HEAD') {
      response.end();
      return;
    }
    fs.createReadStream(file, {start}).pipe(response);
  });
}

http.createServer(serve).listen(Number(port), '127.0.0.1');
if (tlsPort) {
  const credentials = {cert: fs.readFileSync(certificate), key: fs.readFileSync(key)};
  https.createServer(credentials, serve).listen(Number(tlsPort), '127.0.0.1');
}

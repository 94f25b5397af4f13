# Sourced by the demo and the benchmark: a private nginx on a free loopback
# port, with its configuration, logs and temporary files in one folder.
#   nginx_start WORK_DIR DOC_ROOT [EXTRA_SERVER_DIRECTIVES [LISTEN_OPTIONS]]
#                                                             sets NGINX_PORT
#   (LISTEN_OPTIONS "ssl" serves TLS, with ssl_certificate and
#   ssl_certificate_key among the directives; NGINX_WORKERS, 1 when unset,
#   is its number of worker processes; NGINX_HTTP_DIRECTIVES, directives of
#   the http block such as a log_format)
#   nginx_stop WORK_DIR

nginx_binary() {
  for candidate in /usr/sbin/nginx "$(command -v nginx 2>/dev/null)"; do
    [ -x "$candidate" ] && { echo "$candidate"; return 0; }
  done
  return 1
}

nginx_start() {
  local work="$1" root="$2" extra="${3:-}" listen_options="${4:-}" nginx port attempt
  nginx=$(nginx_binary) || { echo "nginx is not installed" >&2; return 1; }
  # Worker processes may run as another user: they must reach the files.
  chmod 755 "$work" "$root"
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 20000))
    cat > "$work/nginx.conf" <<CONF
worker_processes ${NGINX_WORKERS:-1};
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  ${NGINX_HTTP_DIRECTIVES:-}
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port $listen_options;
    root $root;
    $extra
  }
}
CONF
    if "$nginx" -p "$work" -c "$work/nginx.conf" 2>/dev/null; then
      NGINX_PORT=$port
      return 0
    fi
  done
  echo "could not start nginx (see $work/error.log)" >&2
  return 1
}

nginx_stop() {
  local work="$1"
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
}

# A static file server on Perl's HTTP::Daemon (Debian's libhttp-daemon-perl),
# for the tests:
#   perl file_daemon.pl ROOT PORT
# serves the files under ROOT on 127.0.0.1:PORT with HTTP::Daemon's own
# send_file_response, which names Last-Modified and no ETag and answers
# every request with the whole file, Range or not. Anything else is 404. It
# serves one connection at a time and runs until it is killed.
use strict;
use warnings;
use HTTP::Daemon;
use HTTP::Status;

my ($root, $port) = @ARGV;
my $daemon = HTTP::Daemon->new(LocalAddr => '127.0.0.1', LocalPort => $port, ReuseAddr => 1)
  or die "cannot listen on 127.0.0.1:$port: $!\n";
while (my $connection = $daemon->accept) {
  while (my $request = $connection->get_request) {
    my $path = $request->uri->path;
    if ($path =~ m{(^|/)\.\.(/|$)} || !-f "$root$path") {
      $connection->send_error(RC_NOT_FOUND);
      next;
    }
    $connection->send_file_response("$root$path");
  }
  $connection->close;
}

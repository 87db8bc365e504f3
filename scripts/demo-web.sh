#!/usr/bin/env bash
# The web part of `make demo`: puts three pages into the demo
# installation's html/demo/ folder (a static page, a CGI shell script and a
# FastCGI page) with a webserver.dat that serves them, starts a FastCGI
# server on a Unix socket in var/ (php-fpm when installed, else `php-cgi -b`
# when installed, else the python3 responder scripts/fastcgi-responder.py),
# starts the test driver corvane-webd in the foreground on a loopback port,
# fetches the three pages (with curl when installed, else python3's urllib)
# and checks them, then stops both. Every wait is bounded; everything started
# is stopped on any failure, and the script fails when a step does.
# CORVANE_DEMO_FASTCGI=php-fpm, php-cgi or python picks the FastCGI server,
# CORVANE_DEMO_PHP_FPM and CORVANE_DEMO_PHP_CGI name the PHP programs in
# place of the installed ones (empty: none),
# CORVANE_DEMO_FETCH=python fetches with python3 even where curl is.
#
# Usage: demo-web.sh WEBD INSTALLATION PORT
set -euo pipefail
webd=$1
inst=$(cd "$2" && pwd)
port=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$inst/config/settings.cfg" ]; then
  echo "demo: $inst holds no installation (no config/settings.cfg)" >&2
  exit 1
fi
site="$inst/html/demo"
socket="$inst/var/fastcgi.sock"
mkdir -p "$site" "$inst/var"

fcgi_pid=
webd_pid=
stop() {
  for pid in $webd_pid $fcgi_pid; do
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  webd_pid=
  fcgi_pid=
}
trap stop EXIT

# The pages and the site that serves them: index.html as it is, .cgi files
# as CGI programs, .php files through the FastCGI server.
printf '<html><body><p>Hello from corvane-webd</p></body></html>\n' > "$site/index.html"
cat > "$site/hello.cgi" <<'CGI'
#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
echo "Hello from a CGI shell script: $REQUEST_METHOD $SCRIPT_NAME, query '$QUERY_STRING'"
CGI
chmod 755 "$site/hello.cgi"
printf '%s\n' "<?php echo 'Hello from FastCGI: ', basename(\$_SERVER['SCRIPT_NAME']), ' answered by PHP ', PHP_VERSION, \"\\n\";" \
  > "$site/hello.php"
umask 077
cat > "$inst/config/webserver.dat" <<DAT
<WEB>
<OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>
<HOST><PATH>html/demo/</PATH><EXECUTABLES>1</EXECUTABLES>
<DEFAULTS><ITEM><DOC>index.html</DOC></ITEM></DEFAULTS>
<MIME><ITEM><EXT>.html</EXT><MIME>text/html</MIME></ITEM></MIME>
<EXTENSIONS><ITEM><EXT>.php</EXT><MODULE>(fastcgi)$socket</MODULE></ITEM></EXTENSIONS>
</HOST>
</WEB>
DAT
umask 022

# The FastCGI server.
rm -f "$socket"
choice=${CORVANE_DEMO_FASTCGI:-}
fpm=${CORVANE_DEMO_PHP_FPM-$(ls /usr/sbin/php-fpm* 2>/dev/null | head -n 1 || true)}
phpcgi=${CORVANE_DEMO_PHP_CGI-$(command -v php-cgi || true)}
installed() { [ -n "$1" ] && [ -x "$1" ]; }
if [ -z "$choice" ]; then
  if installed "$fpm"; then choice=php-fpm
  elif installed "$phpcgi"; then choice=php-cgi
  else choice=python; fi
fi
case $choice in
  php-fpm) installed "$fpm" || { echo "demo: php-fpm is not installed" >&2; exit 1; } ;;
  php-cgi) installed "$phpcgi" || { echo "demo: php-cgi is not installed" >&2; exit 1; } ;;
  python) ;;
  *) echo "demo: CORVANE_DEMO_FASTCGI is php-fpm, php-cgi or python, not '$choice'" >&2; exit 1 ;;
esac
if [ "$choice" = php-fpm ]; then
  cat > "$inst/var/php-fpm.conf" <<FPM
[global]
pid = $inst/var/php-fpm.pid
error_log = $inst/var/php-fpm.log
daemonize = no
[demo]
listen = $socket
pm = static
pm.max_children = 2
FPM
  "$fpm" -n -F -R -y "$inst/var/php-fpm.conf" &
  fcgi_pid=$!
  server="php-fpm ($fpm)"
elif [ "$choice" = php-cgi ]; then
  PHP_FCGI_CHILDREN=1 "$phpcgi" -b "$socket" &
  fcgi_pid=$!
  server="php-cgi -b"
else
  /usr/bin/python3 "$here/fastcgi-responder.py" "$socket" &
  fcgi_pid=$!
  server="the python3 responder (scripts/fastcgi-responder.py)"
fi
deadline=$((SECONDS + 10))
until [ -S "$socket" ]; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$fcgi_pid" 2>/dev/null; then
    echo "demo: the FastCGI server $server did not open $socket" >&2
    exit 1
  fi
  sleep 0.1
done
echo "demo: FastCGI server: $server on var/fastcgi.sock"

# The driver says on standard error where it listens: wait for that line,
# so that another program on the port is not taken for it. Its https
# listener (the demo installation has a certificate) takes a free port.
said="$inst/var/webd.out"
"$webd" --installdir="$inst" --listen="127.0.0.1:$port" --listen-tls=127.0.0.1:0 2>"$said" &
webd_pid=$!
deadline=$((SECONDS + 10))
until grep -q "serving http://127.0.0.1:$port/" "$said"; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$webd_pid" 2>/dev/null; then
    cat "$said" >&2
    echo "demo: corvane-webd does not listen on 127.0.0.1:$port" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$said"

fetch() {
  if [ "${CORVANE_DEMO_FETCH:-}" != python ] && command -v curl >/dev/null; then
    curl -fsS --max-time 20 "$1"
  else
    /usr/bin/python3 -c 'import sys, urllib.request
sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=20).read().decode())' "$1"
  fi
}
check() {
  local path=$1 want=$2 got
  got=$(fetch "http://127.0.0.1:$port$path")
  case $got in
    *"$want"*) echo "demo: GET $path: $(printf '%s\n' "$got" | sed -e 's/<[^>]*>//g' | grep -m 1 .)" ;;
    *) echo "demo: GET $path did not answer '$want':" >&2; printf '%s\n' "$got" >&2; exit 1 ;;
  esac
}
check / "Hello from corvane-webd"
check "/hello.cgi?name=demo" "Hello from a CGI shell script: GET /hello.cgi, query 'name=demo'"
check /hello.php "Hello from FastCGI: hello.php answered by"

stop
echo "demo: corvane-webd and the FastCGI server stopped"

#!/bin/sh
# The nginx server block the packages install as an example, as the guide
# says to use it: its certificate's paths changed (to a certificate made
# here), everything else as shipped, read by nginx -t in a configuration of
# the test's own. nginx is not started. Skipped (77) without nginx or openssl.
# Argument: the example.
set -eu
example=$1
[ -x /usr/sbin/nginx ] && command -v openssl >/dev/null || { echo "skipped: no nginx or openssl"; exit 77; }
scratch=$(mktemp -d /tmp/qv-nginx.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tmp"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=apply.example.org \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
sed -e "s|/etc/letsencrypt/live/apply.example.org/fullchain.pem|$scratch/cert.pem|" \
    -e "s|/etc/letsencrypt/live/apply.example.org/privkey.pem|$scratch/key.pem|" "$example" >"$scratch/site.conf"
! grep -q letsencrypt "$scratch/site.conf" || { echo "the example's certificate paths are not the guide's"; exit 1; }
cat >"$scratch/nginx.conf" <<CONF
pid $scratch/nginx.pid;
error_log $scratch/error.log;
events { }
http {
    access_log off;
    client_body_temp_path $scratch/tmp/body;
    proxy_temp_path $scratch/tmp/proxy;
    fastcgi_temp_path $scratch/tmp/fastcgi;
    uwsgi_temp_path $scratch/tmp/uwsgi;
    scgi_temp_path $scratch/tmp/scgi;
    include $scratch/site.conf;
}
CONF
/usr/sbin/nginx -t -q -e "$scratch/error.log" -p "$scratch" -c "$scratch/nginx.conf"
echo "the example reads as nginx configuration"

#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs
# need. Safe to run again: packages already present are not touched, so a
# machine that has them all needs no network.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang clang-format cmake ninja-build ccache pkg-config make
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries linked at build time
  zlib1g-dev libsqlite3-dev
  # headers of libraries loaded at run time (typed entry points), and the libraries
  libssl-dev libldap-dev libpcre3-dev libgd-dev libcap-dev
  # python3's cryptography package, the judge of the cipher cores in the tests
  python3-cryptography
  # independent tools the tests use to judge formats and protocols
  sqlite3 openssl gzip zip unzip python3 tzdata file util-linux idn2 procps socat python3-serial python3-gammu
  # log-in peers: SASL and HTTP clients, and a second one-time-password dictionary
  gsasl curl libotp0-heimdal
  # directory server and its command-line clients, the judges of the LDAP binding
  slapd ldap-utils
  # the system's trusted authorities, for HTTPS and BEEP clients that verify servers
  ca-certificates
  # database client libraries loaded at run time, with the headers that type them
  libmariadb-dev libmariadb3 unixodbc-dev unixodbc libodbc2 firebird-dev libfbclient2
  # database servers, ODBC drivers and command-line clients the database tests run and judge with
  mariadb-server mariadb-client odbc-mariadb libsqliteodbc firebird3.0-server firebird3.0-utils
  # an SMTP server with AUTH and STARTTLS and a second SMTP client, the peers of the mail sender
  python3-aiosmtpd swaks libnet-ssleay-perl
  # DKIM and SPF peers (signers, verifiers, key generator, SPF evaluators) and the DNS zone server of their tests
  python3-dkim libmail-dkim-perl opendkim-tools python3-spf spf-tools-perl python3-dnslib python3-dnspython
  # postmap, the anchor of the account-lookup benchmark
  postfix
  # a pinned clock for the tests of time-made ids
  faketime
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# postfix asks for its mail configuration while it installs: none is wanted.
if [[ " ${missing[*]} " == *" postfix "* ]]; then
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -y || true
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

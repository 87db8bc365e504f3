#!/usr/bin/env bash
# Installs the Debian packages the project needs. Without an option: what
# the build and the programs need (the toolchain, the libraries linked at
# build time, the headers and libraries of those loaded at run time); this
# is what `make demo` runs. With --test: the test peers as well (the test
# and benchmark frameworks, the format checker, the tools that judge
# formats and protocols, the database, directory and mail servers the
# tests start); this is what `make test` runs. With --list the packages of
# the set are printed, one a line, and nothing is installed. Safe to run
# again: packages already present are not touched, so a machine that has
# them all needs no network.
set -euo pipefail

usage() {
  echo "usage: $0 [--test] [--list]" >&2
  exit 2
}

with_tests=0
list_only=0
for arg in "$@"; do
  case "$arg" in
    --test) with_tests=1 ;;
    --list) list_only=1 ;;
    *) usage ;;
  esac
done

# The build and the run.
packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config make python3
  # the faster linker the build takes where it is installed
  lld
  # libraries linked at build time
  zlib1g-dev libsqlite3-dev libexpat1-dev
  # recurrence expansion and time zones of calendar events (ICU: Windows zone names)
  libical-dev libicu-dev
  # headers of libraries loaded at run time (typed entry points), and the libraries
  libssl-dev libldap-dev libpcre3-dev libgd-dev libcap-dev
  # database client libraries loaded at run time, with the headers that type them
  libmariadb-dev libmariadb3 unixodbc-dev unixodbc libodbc2 firebird-dev libfbclient2
  # time zones, and the system's trusted authorities for HTTPS and BEEP clients that verify servers
  tzdata ca-certificates
  # the certificate tool that makes the demo's server certificate
  openssl
  # the calendar and contact libraries of the demo's groupware client
  # (scripts/groupware-client.py builds and checks its texts with them)
  python3-icalendar python3-vobject
)

# The tests and their peers.
test_packages=(
  # a second compiler and the format checker
  clang clang-format
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # python3's cryptography package, the judge of the cipher cores in the tests
  python3-cryptography
  # independent tools the tests use to judge formats and protocols
  sqlite3 pcre2-utils openssl gzip zip unzip file util-linux idn2 procps socat python3-serial python3-gammu libxml2-utils libencode-imaputf7-perl
  # python3's lxml, the judge of the groupware export documents
  python3-lxml
  # log-in peers: SASL and HTTP clients, and a second one-time-password dictionary
  gsasl curl libotp0-heimdal
  # directory server and its command-line clients, the judges of the LDAP binding
  slapd ldap-utils
  # database servers, ODBC drivers and command-line clients the database tests run and judge with
  mariadb-server mariadb-client odbc-mariadb libsqliteodbc firebird3.0-server firebird3.0-utils
  # an SMTP server with AUTH and STARTTLS and a second SMTP client, the peers of the mail sender
  python3-aiosmtpd swaks libnet-ssleay-perl fetchmail
  # POP3 clients that judge the POP3 server, and the POP3/IMAP server the benchmarks compare with
  getmail6 dovecot-core dovecot-pop3d dovecot-imapd
  # the SASL mechanisms of swaks and a GNU SASL client, the peers of SMTP AUTH
  libauthen-sasl-perl libauthen-ntlm-perl libdigest-hmac-perl msmtp
  # DKIM and SPF peers (signers, verifiers, key generator, SPF evaluators) and the DNS zone server of their tests
  python3-dkim libmail-dkim-perl opendkim-tools python3-spf spf-tools-perl python3-dnslib python3-dnspython
  # the rule-file engine whose packaged rule set and command-line checks judge the rule engine
  spamassassin razor
  # SRS peers: forwarders whose SRS0 and SRS1 addresses the SRS parser must split
  libmail-srs-perl postsrsd
  # postmap and smtpd, the anchors of the account-lookup and SMTP-session benchmarks
  postfix
  # scipy's incomplete gamma and chi-square, the judges of the Bayesian numerics; bogofilter, the anchor of the Bayesian benchmark
  python3-scipy bogofilter
  # a mail client that logs in to the IMAP service over STARTTLS, run under script(1)
  mutt
  # XMPP clients that log in to the IM service and read its streams (slixmpp with
  # its compiled stringprep, which it otherwise warns about and replaces with
  # a slower one), and the XMPP server of its benchmark
  python3-slixmpp python3-slixmpp-lib python3-aioxmpp prosody
  # prosody's resolver library, which the federation tests point at the test DNS server
  lua-unbound
  # the second XMPP server of the federation tests (run by the Erlang runtime itself)
  ejabberd
  # a pinned clock for the tests of time-made ids
  faketime
  # an offline virus scanner (its signatures made by sigtool, nothing downloaded) and independent MIME extractors, the judges of the anti-virus scan
  clamav ripmime mpack sharutils
  # python3's imaging library, the judge of the challenge picture, and the font it is drawn with in the tests
  python3-pil fonts-dejavu-core
  # Mail::IMAPClient, whose parser reads every IMAP body structure and envelope the tests make
  libmail-imapclient-perl
  # IMAP clients that synchronise whole accounts, the judges of the mailbox commands
  isync offlineimap3
  # the calendar and contact parsers, LDAP client and XML tool that judge the
  # groupware folders and the versit parser; the zone data of its zone tests
  python3-vobject python3-icalendar python3-dateutil python3-ldap xmlstarlet tzdata
  # the expansion of recurring calendar events, the judge of the event expansion
  python3-recurring-ical-events
  # an independent reader of winmail.dat attachments
  tnef
  # the W3C access-log reader that judges the web access log; the load
  # generator and the web server of the web driver's benchmark
  goaccess wrk nginx-light
  # CGI and FastCGI peers of the web driver's script handlers
  php-cgi php-fpm fcgiwrap libfcgi-bin
  # ab, which drives the web driver with Basic credentials on many connections
  apache2-utils
  # the SIP peers: sipp scenarios and sipsak probes against the SIP listeners,
  # tshark decoding their capture, and kamailio, the SIP benchmark's anchor
  sip-tester sipsak tshark kamailio
  # the RTP header decoder that judges the relay's call recordings
  python3-dpkt
  # dnsmasq's resolver alone (no system service): NAPTR records for ENUM
  dnsmasq-base
)

# System daemons that a package of the set starts when it is installed and
# that listen on the POP3 and IMAP ports (110, 143, 993, 995), on http
# (80), on XMPP (5222, 5269) or on SIP (5060): the tests and benchmarks start their own
# servers on free loopback ports, so these are stopped and disabled again
# right after their installation.
port_daemons=(dovecot nginx prosody kamailio ejabberd)

if [ "$with_tests" -eq 1 ]; then packages+=("${test_packages[@]}"); fi
if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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

# Stops and disables the system service Name, under systemd or SysV init.
stop_daemon() {
  local name=$1
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    $SUDO systemctl disable --now "$name" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$name" ]; then
    $SUDO "/etc/init.d/$name" stop >/dev/null 2>&1 || true
    if command -v update-rc.d >/dev/null; then
      $SUDO update-rc.d "$name" disable >/dev/null 2>&1 || true
    fi
  fi
}
if [ "$with_tests" -eq 1 ]; then
  for d in "${port_daemons[@]}"; do
    if [[ " ${missing[*]} " == *" $d "* || " ${missing[*]} " == *" $d-"* ]]; then
      echo "install-deps: stopping and disabling the system service $d (the tests start their own)"
      stop_daemon "$d"
    fi
  done
fi

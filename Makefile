# Developer entry points. `make test` is what CI runs.
BUILD      ?= build
BENCHBUILD ?= build-bench
DEMOBUILD  ?= build-demo
DEMODIR    ?= $(CURDIR)/$(DEMOBUILD)/installation
JOBS       ?= $(shell nproc)
# CTest tests at a time: the tests that mostly wait run three to a CTest
# test, so half as many CTest tests as processors (two at least) keep every
# processor busy without crowding the timing of the services under test.
TESTJOBS   ?= $(shell n=$$(nproc); echo $$(( n > 4 ? n / 2 : 2 )))

.PHONY: all deps deps-test configure build test bench demo demo-build clean

all: build

# What the build and the programs need.
deps:
	bash scripts/install-deps.sh

# That, and the test peers: frameworks, judging tools, database, directory
# and mail servers.
deps-test:
	bash scripts/install-deps.sh --test

configure: deps-test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Installs the dependencies, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
test: build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(TESTJOBS)

bench: deps-test
	cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
	cmake --build $(BENCHBUILD) -j $(JOBS)

# The Release build of the demo's programs (make demo's first step; CI
# starts it on its own while the tests run).
demo-build: deps
	cmake -S . -B $(DEMOBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
	cmake --build $(DEMOBUILD) -j $(JOBS) --target mailadm corvane-smtpd corvane-imapd corvane-calendard corvane-imd

# Installs what the build and the run need (no test peers), builds mailadm
# and the SMTP service in Release and runs mailadm on a new demo
# installation in $(DEMODIR): a config/ folder with an empty settings.cfg,
# which the interface starts on with the defaults; everything else is done
# by mailadm itself (the first save writes the whole settings file): the
# host name, a domain and two accounts, then what they hold. Then the SMTP
# service listens on loopback ports above 1024 (SMTP on $(DEMOSMTPPORT), a
# second plain port $(DEMOSMTPALTPORT), and SMTP over TLS with a
# self-signed certificate on $(DEMOSMTPSSLPORT); each can be given on the
# command line, e.g. make demo DEMOSMTPPORT=3525 DEMOSMTPALTPORT=3587
# DEMOSMTPSSLPORT=3465), receives one message for john@example.com into his
# mailbox folder, and stops (scripts/demo-smtp.sh). Last the POP3 and
# IMAP service listens on POP3 $(DEMOPOP3PORT), POP3 over TLS
# $(DEMOPOP3SSLPORT), IMAP $(DEMOIMAPPORT) and IMAP over TLS
# $(DEMOIMAPSSLPORT) (each can be given the same way), and john, with the
# password Secret12, reads the message over IMAP with STARTTLS and over
# POP3 with STLS, flags it and moves it into Archive; then it stops
# (scripts/demo-imap.sh). Then the groupware service listens with BEEP on
# 127.0.0.1:$(DEMOGWPORT) (DEMOGWPORT=N moves it), mailadm makes the
# groupware tables through it, and the groupware client logs in as john,
# saves an event and a contact, reads both back and checks them, lists his
# event folder and logs out; then the service stops
# (scripts/demo-groupware.sh). Last the web step builds the web routines'
# test driver corvane-webd and runs it on 127.0.0.1:$(DEMOWEBPORT)
# (DEMOWEBPORT=N moves it) with a FastCGI server beside it, and fetches a
# static page, a CGI shell script and a FastCGI page (scripts/demo-web.sh).
# Last the IM and SIP service corvane-imd listens on 127.0.0.1 with XMPP
# on $(DEMOXMPPPORT) and SIP on $(DEMOSIPPORT) (DEMOXMPPPORT=N and
# DEMOSIPPORT=N move them; the TLS and second ports are the next ones up),
# john logs in over XMPP and sends jane a message, and two SIP user agents
# register as john and jane and place a call (INVITE, ACK, BYE), which
# then shows in the call logs (scripts/demo-im.sh).
# No password or session key is printed.
MAILADM = $(DEMOBUILD)/startup/mailadm
SMTPD = $(DEMOBUILD)/startup/corvane-smtpd
IMAPD = $(DEMOBUILD)/startup/corvane-imapd
CALENDARD = $(DEMOBUILD)/startup/corvane-calendard
WEBD = $(DEMOBUILD)/startup/corvane-webd
DEMOSMTPPORT ?= 2525
DEMOSMTPALTPORT ?= 2587
DEMOSMTPSSLPORT ?= 2465
DEMOPOP3PORT ?= 2110
DEMOPOP3SSLPORT ?= 2995
DEMOIMAPPORT ?= 2143
DEMOIMAPSSLPORT ?= 2993
DEMOGWPORT ?= 2229
DEMOWEBPORT ?= 2080
DEMOXMPPPORT ?= 2222
DEMOSIPPORT ?= 2060
IMD = $(DEMOBUILD)/startup/corvane-imd
demo: demo-build
	rm -rf $(DEMODIR)
	mkdir -p $(DEMODIR)/config
	: > $(DEMODIR)/config/settings.cfg
	mkdir -p $(DEMODIR)/calendar && cp groupware/database/data/calendar.xml groupware/database/data/calendar-custom.xml $(DEMODIR)/calendar/
	$(MAILADM) -p $(DEMODIR) modify system c_mail_smtp_general_hostname mail.example.com
	$(MAILADM) -p $(DEMODIR) create domain example.com d_description "Example domain"
	$(MAILADM) -p $(DEMODIR) create account john@example.com u_name "John Smith"
	$(MAILADM) -p $(DEMODIR) create account jane@example.com u_name "Jane Doe" u_comment Demo
	$(MAILADM) -p $(DEMODIR) display domain example.com d_description
	$(MAILADM) -p $(DEMODIR) display account "*@example.com" u_name u_mailbox
	$(MAILADM) -p $(DEMODIR) export account "*@example.com" u_name u_comment
	$(MAILADM) -p $(DEMODIR) display system c_mail_smtp_general_hostname c_version c_configpath
	$(MAILADM) -p $(DEMODIR) modify system c_system_services_bindipaddress 127.0.0.1 \
	  c_system_services_smtp_port $(DEMOSMTPPORT) c_system_services_smtp_altport $(DEMOSMTPALTPORT) \
	  c_system_services_smtp_sslport $(DEMOSMTPSSLPORT) c_mail_smtp_delivery_usetlsssl 1
	$(MAILADM) -p $(DEMODIR) modify system c_system_services_pop3_port $(DEMOPOP3PORT) \
	  c_system_services_pop3_sslport $(DEMOPOP3SSLPORT) c_system_services_imap_port $(DEMOIMAPPORT) \
	  c_system_services_imap_sslport $(DEMOIMAPSSLPORT)
	@echo '$(MAILADM) -p $(DEMODIR) modify account john@example.com u_password ********'
	@$(MAILADM) -p $(DEMODIR) modify account john@example.com u_password Secret12
	openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=mail.example.com \
	  -addext subjectAltName=DNS:mail.example.com,IP:127.0.0.1 \
	  -keyout $(DEMODIR)/config/cert.key -out $(DEMODIR)/config/cert.crt 2>/dev/null
	cat $(DEMODIR)/config/cert.key $(DEMODIR)/config/cert.crt > $(DEMODIR)/config/cert.pem
	rm -f $(DEMODIR)/config/cert.key $(DEMODIR)/config/cert.crt
	chmod 600 $(DEMODIR)/config/cert.pem
	bash scripts/demo-smtp.sh $(SMTPD) $(DEMODIR) john@example.com \
	  $(DEMOSMTPPORT) $(DEMOSMTPALTPORT) $(DEMOSMTPSSLPORT)
	@echo 'bash scripts/demo-imap.sh $(IMAPD) $(DEMODIR) john ******** $(DEMOPOP3PORT) $(DEMOPOP3SSLPORT) $(DEMOIMAPPORT) $(DEMOIMAPSSLPORT)'
	@bash scripts/demo-imap.sh $(IMAPD) $(DEMODIR) john Secret12 \
	  $(DEMOPOP3PORT) $(DEMOPOP3SSLPORT) $(DEMOIMAPPORT) $(DEMOIMAPSSLPORT)
	@umask 077 && printf '%s\n' Secret12 > $(DEMODIR)/config/demo-password
	bash scripts/demo-groupware.sh $(CALENDARD) $(MAILADM) $(DEMODIR) john@example.com \
	  $(DEMODIR)/config/demo-password $(DEMOGWPORT)
	@rm -f $(DEMODIR)/config/demo-password
	cmake --build $(DEMOBUILD) -j $(JOBS) --target corvane-webd
	bash scripts/demo-web.sh $(WEBD) $(DEMODIR) $(DEMOWEBPORT)
	$(MAILADM) -p $(DEMODIR) modify system c_system_services_im_port $(DEMOXMPPPORT) \
	  c_system_services_im_sslport $$(($(DEMOXMPPPORT) + 1)) \
	  c_system_services_im_altport $$(($(DEMOXMPPPORT) + 2)) c_system_services_sip_enable 1 \
	  c_system_services_sip_port $(DEMOSIPPORT) c_system_services_sip_sslport $$(($(DEMOSIPPORT) + 1)) \
	  c_system_services_sip_localaccesshost 127.0.0.1 c_system_services_sip_calls 1 \
	  c_system_services_sip_callsfile logs/sip/calls.log c_system_services_sip_usercalls 1
	@echo '$(MAILADM) -p $(DEMODIR) modify account jane@example.com u_password ********'
	@$(MAILADM) -p $(DEMODIR) modify account jane@example.com u_password Secret12
	@umask 077 && printf '%s\n' Secret12 > $(DEMODIR)/config/demo-password
	bash scripts/demo-im.sh $(IMD) $(DEMODIR) john@example.com jane@example.com \
	  $(DEMODIR)/config/demo-password $(DEMOXMPPPORT) $(DEMOSIPPORT)
	@rm -f $(DEMODIR)/config/demo-password

clean:
	rm -rf $(BUILD) $(BENCHBUILD) $(DEMOBUILD)

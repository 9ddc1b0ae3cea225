#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A mail server for the alert tests, made of Debian's aiosmtpd: on
# 127.0.0.1:PORT, STARTTLS with the given certificate (and then required),
# AUTH with one login (and then required, after STARTTLS), every message
# kept as a file in MAILDIR: the envelope's sender and recipients on the
# first two lines, then the message as it came; or TLS from the first byte
# (--implicit-tls, as smtps:// speaks). Prints "ready" when it
# listens; runs until it is ended.
import argparse
import pathlib
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Keep:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        head = "MAIL FROM: %s\nRCPT TO: %s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos))
        path = self.folder / ("%04d.eml" % self.count)
        partial = path.with_suffix(".part")
        partial.write_bytes(head.encode() + envelope.original_content)
        partial.rename(path)
        return "250 Message accepted"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--maildir", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--login", help="USER:PASSWORD")
    p.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte (smtps) instead of STARTTLS")
    a = p.parse_args()

    kwargs = {}
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)
        if a.implicit_tls:
            kwargs.update(ssl_context=context)
        else:
            kwargs.update(tls_context=context, require_starttls=True)
    if a.login:
        user, password = a.login.encode().split(b":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
            return AuthResult(success=ok, handled=False)

        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=bool(a.cert) and not a.implicit_tls)
    controller = Controller(Keep(a.maildir), hostname="127.0.0.1", port=a.port, **kwargs)
    controller.start()
    print("ready", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

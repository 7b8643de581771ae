#!/usr/bin/python3
"""Test SMTP server on 127.0.0.1 (aiosmtpd): an implicit-TLS listener, a
STARTTLS listener and a plain one, AUTH PLAIN/LOGIN against one account,
every accepted message saved to a folder. Prints one line
"PRONTO <ssl> <starttls> <plain>" with the ports once it listens.

Modes (--modo): normal; sem_starttls (STARTTLS not announced); cair_starttls
(drops the connection when STARTTLS is asked); cair_login (drops the
connection when AUTH is refused); mudo (accepts the TCP connection and never
greets)."""
import argparse
import asyncio
import base64
import json
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def socket_livre(porta=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", porta))
    s.listen(16)
    s.setblocking(False)
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--chave", required=True)
    ap.add_argument("--pasta", required=True)
    ap.add_argument("--usuario", default="conta@teste.local")
    ap.add_argument("--senha", default="senha certa")
    ap.add_argument("--recusar", action="append", default=[])
    ap.add_argument("--modo", default="normal")
    ap.add_argument("--modo-ssl", default="normal")
    a = ap.parse_args()
    os.makedirs(a.pasta, exist_ok=True)
    contador = [0]

    class Guarda:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower() in [r.lower() for r in a.recusar]:
                return "550 5.1.1 Mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            contador[0] += 1
            base = os.path.join(a.pasta, "%04d" % contador[0])
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".json", "w") as f:
                json.dump({"de": envelope.mail_from, "para": envelope.rcpt_tos,
                           "usuario": getattr(session, "login_data", None) and "sim"}, f)
            return "250 Message accepted for delivery"

    def autenticar(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login.decode() == a.usuario and auth_data.password.decode() == a.senha
        if not ok and modo_de(server) == "cair_login":
            server.transport.close()
        return AuthResult(success=ok, handled=False)

    class Servidor(SMTP):
        modo = "normal"

        async def smtp_STARTTLS(self, arg):
            if self.modo == "cair_starttls":
                self.transport.abort()
                return
            return await super().smtp_STARTTLS(arg)

        async def smtp_EHLO(self, hostname):
            if self.modo == "sem_starttls":
                ctx = self.tls_context
                self.tls_context = None
                try:
                    return await super().smtp_EHLO(hostname)
                finally:
                    self.tls_context = ctx
            return await super().smtp_EHLO(hostname)

        def connection_made(self, transport):
            if self.modo == "mudo":
                self.transport = transport
                return
            super().connection_made(transport)

    def modo_de(server):
        return getattr(server, "modo", "normal")

    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(a.cert, a.chave)

    def fabrica(modo, starttls):
        def f():
            s = Servidor(Guarda(), tls_context=ctx if starttls else None, authenticator=autenticar,
                         auth_require_tls=False, hostname="teste.local")
            s.modo = modo
            return s
        return f

    async def rodar():
        loop = asyncio.get_running_loop()
        s_ssl, s_tls, s_plain = socket_livre(), socket_livre(), socket_livre()
        await loop.create_server(fabrica(a.modo_ssl, False), sock=s_ssl, ssl=ctx)
        await loop.create_server(fabrica(a.modo, True), sock=s_tls)
        await loop.create_server(fabrica(a.modo, False), sock=s_plain)
        print("PRONTO %d %d %d" % (s_ssl.getsockname()[1], s_tls.getsockname()[1], s_plain.getsockname()[1]),
              flush=True)
        await asyncio.Event().wait()

    asyncio.run(rodar())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reads one saved message with python3's email package and prints what the
tests compare as JSON."""
import email
import email.policy
import hashlib
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
corpo = msg.get_body(preferencelist=("plain",))
anexos = []
for parte in msg.iter_attachments():
    dados = parte.get_payload(decode=True) or b""
    anexos.append({"nome": parte.get_filename(), "tipo": parte.get_content_type(), "tamanho": len(dados),
                   "sha256": hashlib.sha256(dados).hexdigest()})
print(json.dumps({"assunto": str(msg["Subject"]), "corpo": corpo.get_content() if corpo else None,
                  "de": str(msg["From"]), "para": str(msg["To"]), "data": str(msg["Date"]),
                  "message_id": str(msg["Message-ID"]), "multipart": msg.is_multipart(),
                  "defeitos": len(msg.defects), "anexos": anexos}, ensure_ascii=False))

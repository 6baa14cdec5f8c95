#!/usr/bin/python3
"""Writes samples/invoice.pdf and samples/letter.eml, the README's samples
for --documents: a PDF of two pages drawn with reportlab, its text in
compressed streams, and a message whose CSV attachment is base64. Neither
shows a number in its raw bytes. The same bytes every time.

    make_sample_documents.py samples
"""
import email.message
import email.policy
import os
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas


def invoice(path):
    c = canvas.Canvas(path, pagesize=A4, invariant=1, pageCompression=1)
    c.setTitle("Invoice 2026-0117")
    c.drawString(72, 770, "Invoice 2026-0117, Northwind Traders")
    c.drawString(72, 750, "Order 1001: 3 x paper, 40.00")
    c.showPage()
    c.drawString(72, 770, "Refund of order 1001")
    c.drawString(72, 750, "Paid back to card 5105105105105100 on 2026-03-01")
    c.showPage()
    c.save()


def letter(path):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"] = "Ann Lee <ann@example.com>"
    m["To"] = "refunds@example.com"
    m["Subject"] = "Refunds of March"
    m["Date"] = "Sun, 01 Mar 2026 09:30:00 +0000"
    m["Message-ID"] = "<refunds-2026-03@example.com>"
    m.set_content("Hello,\n\nthe refunds of March are attached.\n\nAnn\n")
    m.add_attachment(b"customer,card,amount\nBo Chen,4556737586899855,120.50\n", maintype="text",
                     subtype="csv", filename="refunds.csv")
    m.set_boundary("==refunds-2026-03==")
    with open(path, "wb") as f:
        f.write(m.as_bytes())


def main():
    invoice(os.path.join(sys.argv[1], "invoice.pdf"))
    letter(os.path.join(sys.argv[1], "letter.eml"))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the bench's PDFs: many small invoices and a few long reports,
drawn by reportlab with its content streams compressed, the same bytes for
the same arguments.

    pdf_corpus.py DIR MIB SEED

About MIB MiB in all: 60% in invoices of one to four pages (a logo, a
table of lines, now and then a card number), 40% in four reports of
thousands of pages of text. Prints the number of card numbers planted.
reportlab and PIL (Debian's python3-reportlab) are all it needs.
"""
import io
import os
import random
import sys

from reportlab import rl_config
from reportlab.pdfgen import canvas

rl_config.invariant = 1  # no time stamp or random identifier

CARDS = ["4000056655665556", "5425233430109903", "378282246310005", "6011000990139424", "3529123456789011"]
WORDS = ("invoice order total amount due paid refund customer account service delivery item unit price "
         "quantity tax discount balance payment reference date number shipped returned credit note").split()


def sentence(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def logo(rnd):
    """A square of noise, 64 to 160 pixels: the bytes a scanned logo adds."""
    from PIL import Image
    from reportlab.lib.utils import ImageReader
    side = rnd.randint(64, 160)
    return ImageReader(Image.frombytes("RGB", (side, side), rnd.randbytes(side * side * 3)))


def invoice(c, rnd, planted):
    pages = rnd.randint(1, 4)
    c.drawImage(logo(rnd), 450, 760, 72, 72)
    for p in range(pages):
        c.setFont("Helvetica-Bold", 14)
        c.drawString(72, 800, "Invoice %d, page %d of %d" % (rnd.randrange(10 ** 6), p + 1, pages))
        c.setFont("Helvetica", 9)
        y = 770
        for _ in range(rnd.randint(20, 55)):
            c.drawString(72, y, sentence(rnd, rnd.randint(3, 8)))
            c.drawString(380, y, "%d" % rnd.randint(1, 40))
            c.drawString(430, y, "%d.%02d" % (rnd.randrange(10 ** 4), rnd.randrange(100)))
            y -= 13
        if rnd.random() < 0.3:
            c.drawString(72, y - 20, "Paid with card " + rnd.choice(CARDS))
            planted[0] += 1
        c.showPage()


def report(c, rnd, planted, mib):
    pages = 0
    while True:
        c.setFont("Times-Roman", 10)
        y = 800
        for _ in range(62):
            c.drawString(60, y, sentence(rnd, rnd.randint(10, 14)))
            y -= 12.5
        if rnd.random() < 0.05:
            c.drawString(60, 30, "Card on file " + rnd.choice(CARDS))
            planted[0] += 1
        c.showPage()
        pages += 1
        # About 2.2 KiB a page once compressed.
        if pages * 2260 >= mib << 20:
            return


def write(path, draw):
    out = io.BytesIO()
    c = canvas.Canvas(out, pagesize=(595, 842), pageCompression=1)
    draw(c)
    c.save()
    with open(path, "wb") as f:
        f.write(out.getvalue())
    return len(out.getvalue())


def main():
    d, mib, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(seed)
    os.makedirs(d, exist_ok=True)
    planted = [0]
    small_budget = mib * 6 // 10 << 20
    written, i = 0, 0
    while written < small_budget:
        written += write(os.path.join(d, "invoice-%05d.pdf" % i), lambda c: invoice(c, rnd, planted))
        i += 1
    for r in range(4):
        write(os.path.join(d, "report-%d.pdf" % r), lambda c: report(c, rnd, planted, max(1, mib // 10)))
    print(planted[0])


if __name__ == "__main__":
    main()

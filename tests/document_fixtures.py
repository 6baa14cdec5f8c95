#!/usr/bin/python3
"""Writes the documents and mail that test_documents.cpp reads.

    document_fixtures.py DIR

Each holds card numbers that must come out once, in the member named in
test_documents.cpp, and the halves of a number split across two cells,
paragraphs or lines, that must not. Prints one line per fixture: its name,
then a tab and "skipped: REASON" when a module it needs is missing.
"""
import functools
import io
import os
import sys
import zipfile

VISA, MC, AMEX = "4000056655665556", "5425233430109903", "378282246310005"
DISCOVER, JCB, DINERS = "6011000990139424", "3529123456789011", "30569309025904"
VISA2, MC2 = "4917484589897107", "5200828282828210"
DATE = (2023, 11, 14, 22, 13, 20)


class Missing(Exception):
    pass


def need(module):
    try:
        return __import__(module, fromlist=["_"])
    except ImportError:
        raise Missing("python3 module %s is not installed" % module)


def zip_of(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, DATE), data, zipfile.ZIP_DEFLATED)
    return out.getvalue()


# ---------------------------------------------------------------------------
# PDF: reportlab, its content streams compressed.

def pdf(pages, encrypt=None):
    need("reportlab")
    from reportlab import rl_config
    from reportlab.pdfgen import canvas
    rl_config.invariant = 1  # no time stamp or random identifier
    rl_config.useA85 = 0     # streams only deflated, so that damage can find one
    out = io.BytesIO()
    c = canvas.Canvas(out, pagesize=(595, 842), pageCompression=1, encrypt=encrypt)
    for lines in pages:
        for x, y, text in lines:
            c.drawString(x, y, text)
        c.showPage()
    c.save()
    return out.getvalue()


# Page 1 a number; page 2 a number split between two cells of a row and
# one split over two lines, then a whole one; page 3 a number.
INVOICE = [
    [(72, 800, "Invoice"), (72, 780, "Paid with card %s today." % VISA)],
    [(72, 800, MC[:8]), (300, 800, MC[8:]), (72, 780, AMEX[:8]), (72, 766, AMEX[8:]),
     (72, 740, "Refund to %s" % DISCOVER)],
    [(72, 800, "Deposit card %s" % JCB)],
]


def damaged_pdf():
    """The invoice with page 2's content stream broken in its middle."""
    import zlib
    b = bytearray(pdf(INVOICE))
    at = 0
    while True:
        at = b.find(b"stream\n", at)
        if at < 0:
            raise RuntimeError("no content stream holds page 2")
        start = at + len(b"stream\n")
        end = b.find(b"endstream", start)
        try:
            text = zlib.decompressobj().decompress(bytes(b[start:end]))
        except zlib.error:
            text = b""
        if DISCOVER.encode() in text:
            mid = (start + end) // 2
            b[mid:mid + 8] = b"\xff" * 8
            return bytes(b)
        at = end + len(b"endstream")


def encrypted(user):
    need("reportlab")
    from reportlab.lib.pdfencrypt import StandardEncryption
    return pdf(INVOICE[:1], StandardEncryption(user, ownerPassword="owner"))


# ---------------------------------------------------------------------------
# Office: python-docx, openpyxl and odfpy; what they cannot write, by hand.

def saved(document, suffix):
    out = io.BytesIO()
    document.save(out)
    return out.getvalue()


def letter_docx():
    docx = need("docx")
    d = docx.Document()
    p = d.add_paragraph("Card ")
    p.add_run(VISA[:8])
    p.add_run(VISA[8:]).bold = True
    p.add_run(" approved.")
    d.add_paragraph("first half " + MC[:8])
    d.add_paragraph(MC[8:] + " second half")
    t = d.add_table(rows=1, cols=2)
    t.cell(0, 0).text = AMEX[:8]
    t.cell(0, 1).text = AMEX[8:]
    d.add_paragraph("ref\t" + DISCOVER)
    d.sections[0].header.paragraphs[0].text = "Header " + JCB
    d.sections[0].footer.paragraphs[0].text = "Footer " + DINERS
    return saved(d, "docx")


# Made once: the mbox attaches the same bytes, which openpyxl's time
# stamps would otherwise change from one call to the next.
@functools.lru_cache(maxsize=None)
def refunds_xlsx():
    openpyxl = need("openpyxl")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Ann", VISA])
    ws.append([MC[:8], MC[8:]])
    ws.append([int(DISCOVER)])
    return saved(wb, "xlsx")


SPREADSHEET = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
DRAWING = "http://schemas.openxmlformats.org/drawingml/2006/main"
PRESENTATION = "http://schemas.openxmlformats.org/presentationml/2006/main"
COMPATIBILITY = "http://schemas.openxmlformats.org/markup-compatibility/2006"


def shared_xlsx():
    """Shared strings as Excel writes them, which openpyxl 3.0 does not: a
    number in two runs of one string, one split between two strings, one in
    a phonetic guide (not shown); a formula whose value is a number."""
    strings = ('<sst xmlns="%s" count="5" uniqueCount="5">'
               '<si><t>Ann</t></si>'
               '<si><r><t>%s</t></r><r><rPr><b/></rPr><t>%s</t></r></si>'
               '<si><t>%s</t></si><si><t>%s</t></si>'
               '<si><t>kana</t><rPh sb="0" eb="4"><t>%s</t></rPh></si>'
               '</sst>') % (SPREADSHEET, MC[:4], MC[4:], VISA[:8], VISA[8:], VISA2)
    sheet = ('<worksheet xmlns="%s"><sheetData>'
             '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
             '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2" t="s"><v>3</v></c></row>'
             '<row r="3"><c r="A3" t="s"><v>4</v></c><c r="B3"><f>%s+0</f><v>%s</v></c></row>'
             '</sheetData></worksheet>') % (SPREADSHEET, AMEX, AMEX)
    return zip_of([
        ("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
        ("xl/workbook.xml", '<workbook xmlns="%s"><sheets><sheet name="S" sheetId="1"/></sheets></workbook>'
         % SPREADSHEET),
        ("xl/sharedStrings.xml", strings),
        ("xl/worksheets/sheet1.xml", sheet),
    ])


def slides_pptx():
    """A slide as PowerPoint writes one: a number in two runs, one split
    between two paragraphs and between two cells of a table, and a shape
    with its fallback copy; the notes hold a number."""
    def para(*runs):
        return "<a:p>" + "".join("<a:r><a:t>%s</a:t></a:r>" % r for r in runs) + "</a:p>"
    cell = lambda text: "<a:tc><a:txBody>%s</a:txBody></a:tc>" % para(text)
    slide = ('<p:sld xmlns:a="%s" xmlns:p="%s" xmlns:mc="%s"><p:cSld><p:spTree>'
             '<p:sp><p:txBody>%s%s%s</p:txBody></p:sp>'
             '<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr>%s%s</a:tr></a:tbl>'
             '</a:graphicData></a:graphic></p:graphicFrame>'
             '<mc:AlternateContent><mc:Choice Requires="x"><p:sp><p:txBody>%s</p:txBody></p:sp></mc:Choice>'
             '<mc:Fallback><p:sp><p:txBody>%s</p:txBody></p:sp></mc:Fallback></mc:AlternateContent>'
             '</p:spTree></p:cSld></p:sld>') % (
        DRAWING, PRESENTATION, COMPATIBILITY, para("Card 4000", VISA[4:]), para("first " + MC[:8]),
        para(MC[8:]), cell(AMEX[:8]), cell(AMEX[8:]), para("shape " + DISCOVER), para("shape " + DISCOVER))
    notes = ('<p:notes xmlns:a="%s" xmlns:p="%s"><p:cSld><p:spTree><p:sp><p:txBody>%s</p:txBody></p:sp>'
             '</p:spTree></p:cSld></p:notes>') % (DRAWING, PRESENTATION, para("notes " + JCB))
    return zip_of([
        ("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
        ("ppt/presentation.xml", '<p:presentation xmlns:p="%s"/>' % PRESENTATION),
        ("ppt/slides/slide1.xml", slide),
        ("ppt/notesSlides/notesSlide1.xml", notes),
    ])


def odf_saved(doc):
    out = io.BytesIO()
    doc.write(out)
    return out.getvalue()


def letter_odt():
    need("odf")
    from odf.opendocument import OpenDocumentText
    from odf.style import Header, MasterPage, PageLayout
    from odf.text import P, S, Span
    d = OpenDocumentText()
    layout = PageLayout(name="pl")
    d.automaticstyles.addElement(layout)
    master = MasterPage(name="Standard", pagelayoutname=layout)
    header = Header()
    header.addElement(P(text="Header " + JCB))
    master.addElement(header)
    d.masterstyles.addElement(master)
    p = P(text="Card " + VISA[:8])
    p.addElement(Span(text=VISA[8:]))
    d.text.addElement(p)
    d.text.addElement(P(text="first half " + MC[:8]))
    d.text.addElement(P(text=MC[8:] + " second half"))
    q = P(text="spaced " + AMEX[:4])
    q.addElement(S(c=3))
    q.addText(AMEX[4:])
    d.text.addElement(q)
    return odf_saved(d)


def sheet_ods():
    need("odf")
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P
    d = OpenDocumentSpreadsheet()
    t = Table(name="S")
    row = TableRow()
    for half in (MC[:8], MC[8:]):
        c = TableCell(valuetype="string")
        c.addElement(P(text=half))
        row.addElement(c)
    t.addElement(row)
    row = TableRow()
    c = TableCell(valuetype="float", value=DISCOVER)
    c.addElement(P(text=DISCOVER))
    row.addElement(c)
    t.addElement(row)
    d.spreadsheet.addElement(t)
    return odf_saved(d)


def talk_odp():
    need("odf")
    from odf.draw import Frame, Page, TextBox
    from odf.opendocument import OpenDocumentPresentation
    from odf.style import MasterPage, PageLayout
    from odf.text import P
    d = OpenDocumentPresentation()
    layout = PageLayout(name="pl")
    d.automaticstyles.addElement(layout)
    master = MasterPage(name="m", pagelayoutname=layout)
    d.masterstyles.addElement(master)
    page = Page(masterpagename=master)
    frame = Frame(width="10cm", height="4cm", x="1cm", y="1cm")
    box = TextBox()
    box.addElement(P(text="slide " + MC))
    box.addElement(P(text=VISA[:8]))
    box.addElement(P(text=VISA[8:]))
    frame.addElement(box)
    page.addElement(frame)
    d.presentation.addElement(page)
    return odf_saved(d)


# ---------------------------------------------------------------------------
# Mail: the standard library's email and mailbox.

def refund_message(csv=None):
    """A message whose subject is an encoded word holding a number, whose
    quoted-printable body has a number broken by a soft line break, and
    whose .csv attachment is in base64."""
    from email.message import EmailMessage
    from email.policy import SMTP
    m = EmailMessage(policy=SMTP.clone(linesep="\n"))
    m["From"] = "Ann <ann@example.com>"
    m["To"] = "bob@example.com"
    m["Subject"] = "Refund \u00e0 " + JCB
    m["Date"] = "Tue, 14 Nov 2023 22:13:20 +0000"
    m["Message-ID"] = "<refund@example.com>"
    m.set_content("Dear Bob,\nthe card " + MC + " was refunded in full.\n" + "Caf\u00e9 " * 20 + "\n",
                  cte="quoted-printable")
    if csv is None:
        csv = "name,card\nAnn," + VISA + "\n"
    m.add_attachment(csv.encode(), maintype="text", subtype="csv", filename="refunds.csv", cte="base64")
    m.set_boundary("==refund==")
    return m


def refund_eml():
    b = bytes(refund_message())
    # The body's number must be broken by a soft line break, as a mailer
    # wrapping long lines breaks it.
    b = b.replace(MC.encode(), (MC[:8] + "=\n" + MC[8:]).encode())
    return b


def broken_b64_eml():
    b = refund_eml()
    at = b.index(b"Content-Disposition: attachment")
    at = b.index(b"\n\n", at) + 2
    return b[:at + 8] + b"*!*" + b[at + 8:]


def truncated_eml():
    csv = "name,card\nAnn," + VISA + "\n" + "x" * 3000 + "\nBob," + AMEX + "\n"
    b = bytes(refund_message(csv))
    at = b.index(b"Content-Disposition: attachment")
    at = b.index(b"\n\n", at) + 2
    return b[:at + 2000]


def inbox_mbox(d):
    import mailbox
    from email.message import EmailMessage
    from email.policy import SMTP
    policy = SMTP.clone(linesep="\n")
    path = os.path.join(d, ".inbox.mbox")
    if os.path.exists(path):
        os.remove(path)
    box = mailbox.mbox(path)
    m = EmailMessage(policy=policy)
    m["From"], m["To"], m["Subject"] = "carl@example.com", "ann@example.com", "Card on file"
    m.set_content("Hello,\nFrom now on use " + DISCOVER + " please.\n")
    box.add(m)
    m = EmailMessage(policy=policy)
    m["From"], m["To"], m["Subject"] = "ann@example.com", "carl@example.com", "Refunds"
    m.set_content("The list is attached.\n")
    m.add_attachment(refunds_xlsx(), maintype="application",
                     subtype="vnd.openxmlformats-officedocument.spreadsheetml.sheet", filename="refunds.xlsx")
    m.set_boundary("==refunds==")
    box.add(m)
    m = EmailMessage(policy=policy)
    m["From"], m["To"], m["Subject"] = "bob@example.com", "carl@example.com", "Fwd: Refund"
    m.set_content("Forwarded below.\n")
    m.add_attachment(refund_message())
    m.set_boundary("==forward==")
    box.add(m)
    box.close()
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    # mailbox's From lines carry the time they were written.
    lines = [b"From MAILER-DAEMON Tue Nov 14 22:13:20 2023" if l.startswith(b"From ") else l
             for l in data.split(b"\n")]
    return b"\n".join(lines)


# ---------------------------------------------------------------------------
# For the runs of tarvik --documents: documents inside containers and
# containers inside mail, to the nesting limit and past it, a bomb attached
# to a message, and a form of each parser that tests/abort_shim makes abort.

def gzipped(data):
    import gzip
    return gzip.compress(data, mtime=0)


def box_zip():
    return zip_of([("mail/refund.eml", refund_eml()), ("invoice.pdf", pdf(INVOICE[:1]))])


def deep_zip():
    return zip_of([("inner.zip", zip_of([("refund.eml", refund_eml())]))])


def bomb_eml():
    from email.message import EmailMessage
    from email.policy import SMTP
    out = io.BytesIO()
    info = zipfile.ZipInfo("zeros.bin", DATE)
    info.compress_type = zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w") as z:
        with z.open(info, "w") as f:
            for _ in range(200):
                f.write(bytes(1 << 20))
    m = EmailMessage(policy=SMTP.clone(linesep="\n"))
    m["From"], m["To"], m["Subject"] = "ann@example.com", "bob@example.com", "Zeros"
    m.set_content("Card " + VISA + "\n")
    m.add_attachment(out.getvalue(), maintype="application", subtype="zip", filename="zeros.zip")
    m.set_boundary("==zeros==")
    return bytes(m)


def abort_docx():
    docx = need("docx")
    d = docx.Document()
    d.add_paragraph("TARVIK-ABORT")
    return saved(d, "docx")


def abort_eml():
    m = refund_message()
    m.replace_header("Subject", "TARVIK-ABORT")
    return bytes(m)


def fixtures(d):
    return {
        "invoice.pdf": lambda: pdf(INVOICE),
        "damaged.pdf": damaged_pdf,
        "truncated.pdf": lambda: pdf(INVOICE)[:1500],
        "encrypted.pdf": lambda: encrypted("secret"),
        "owner-only.pdf": lambda: encrypted(""),
        "letter.docx": letter_docx,
        "refunds.xlsx": refunds_xlsx,
        "shared.xlsx": shared_xlsx,
        "slides.pptx": slides_pptx,
        "letter.odt": letter_odt,
        "sheet.ods": sheet_ods,
        "talk.odp": talk_odp,
        "refund.eml": refund_eml,
        "broken-b64.eml": broken_b64_eml,
        "truncated.eml": truncated_eml,
        "inbox.mbox": lambda: inbox_mbox(d),
        "invoice.pdf.gz": lambda: gzipped(pdf(INVOICE[:1])),
        "box.zip": box_zip,
        "deep.zip": deep_zip,
        "bomb.eml": bomb_eml,
        "abort.pdf": lambda: pdf(INVOICE[:1]) + b"%TARVIK-ABORT\n",
        "abort.docx": abort_docx,
        "abort.eml": abort_eml,
    }


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    for name, make in fixtures(d).items():
        try:
            data = make()
        except Missing as e:
            print("%s\tskipped: %s" % (name, e))
            continue
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        print(name)


if __name__ == "__main__":
    main()

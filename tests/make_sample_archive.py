#!/usr/bin/python3
"""Writes samples/backup.tar.gz, the README's sample for --decompress: a
spreadsheet made with openpyxl and a compressed log, in a compressed tar.
The same bytes every time: fixed times, owners and zip entry dates.

    make_sample_archive.py samples/backup.tar.gz
"""
import datetime
import gzip
import io
import sys
import tarfile
import zipfile

import openpyxl

WHEN = datetime.datetime(2026, 3, 1, 9, 30)
MTIME = int(WHEN.replace(tzinfo=datetime.timezone.utc).timestamp())


def spreadsheet():
    wb = openpyxl.Workbook()
    wb.properties.created = wb.properties.modified = WHEN
    ws = wb.active
    ws.title = "Refunds"
    ws.append(["Customer", "Card", "Amount"])
    ws.append(["Ann Lee", "4000056655665556", 120.5])
    ws.append(["Bo Chen", "371449635398431", 89])
    raw = io.BytesIO()
    wb.save(raw)
    # openpyxl dates the zip entries now: the same entries, dated WHEN.
    out = io.BytesIO()
    with zipfile.ZipFile(raw) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            entry = zipfile.ZipInfo(info.filename, WHEN.timetuple()[:6])
            entry.compress_type = zipfile.ZIP_DEFLATED
            dst.writestr(entry, src.read(info))
    return out.getvalue()


def log():
    text = (b"2026-03-01 09:12:44 payment ok order=1001 card=5200828282828210 amount=40.00\n"
            b"2026-03-01 09:13:02 payment ok order=1002 card=************4444 amount=12.00\n")
    return gzip.compress(text, mtime=MTIME)


def main():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in [("home/ann/refunds.xlsx", spreadsheet()), ("var/log/pay.log.gz", log())]:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.mode = len(data), MTIME, 0o644
            info.uname = info.gname = "root"
            t.addfile(info, io.BytesIO(data))
    with open(sys.argv[1], "wb") as f:
        f.write(gzip.compress(out.getvalue(), mtime=MTIME))


if __name__ == "__main__":
    main()

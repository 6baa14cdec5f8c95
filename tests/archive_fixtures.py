#!/usr/bin/python3
"""Writes the archives and compressed files that test_archive.cpp searches.

    archive_fixtures.py DIR

Prints one line per fixture: its name, then a tab and "skipped: REASON" when
a tool it needs is missing. Every file gets the same modification time, so
that runs with -e give the same lines.
"""
import bz2
import gzip
import io
import lzma
import os
import random
import shutil
import subprocess
import struct
import sys
import tarfile
import zipfile
import zlib

VISA = b"4000056655665556"
AMEX = b"378282246310005"
MTIME = 1700000000
CARD = b"pay " + VISA + b" now\n"


class Missing(Exception):
    pass


def tool(name):
    path = shutil.which(name)
    if not path:
        raise Missing(name + " is not installed")
    return path


def run(*args, cwd=None, stdin=None):
    subprocess.run(args, cwd=cwd, input=stdin, check=True, stdout=subprocess.PIPE if stdin is not None else None)


def zip_of(members, method=zipfile.ZIP_DEFLATED, date=(2023, 11, 14, 22, 13, 20)):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, date), data, method)
    return out.getvalue()


def tar_of(members, mode="w"):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode=mode, format=tarfile.PAX_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mtime = len(data), MTIME
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def in_work(d, name, data):
    """data written to a file in a scratch folder of d; returns the folder."""
    work = os.path.join(d, ".work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
    return work


def by_tool(d, *command, name="card.txt", data=CARD):
    """The output of command run on name (holding data) in a scratch folder."""
    work = in_work(d, name, data)
    out = subprocess.run([tool(command[0])] + list(command[1:]), cwd=work, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out, work


# A member where the chunks must count from its own start: a track-1 number
# whose 'B' is the last byte of the first 4095-byte chunk (no mark), one
# wholly inside the second chunk (marked), and a number across the edge of
# the second and third.
def chunk_edge():
    b = bytearray(b"." * 12288)
    track = b"%B" + VISA + b"^CARDHOLDER/X^2612"
    b[4093:4093 + len(track)] = track
    b[6000:6000 + len(track)] = track
    b[8190 - 8:8190 + 8] = AMEX + b"."
    return bytes(b)


def text_mb(n, seed):
    """n MiB of lines, some holding test numbers in several forms."""
    rnd = random.Random(seed)
    nums = [VISA, AMEX, b"5425233430109903", b"6011000990139424", b"3529123456789011"]
    out = bytearray()
    while len(out) < n << 20:
        r = rnd.random()
        if r < 0.02:
            out += b"card " + rnd.choice(nums) + b" seen\n"
        elif r < 0.03:
            out += b"%B" + VISA + b"^DOE/JANE^2612101\n"
        elif r < 0.04:
            out += b";" + b"5425233430109903" + b"=26121010000000000?\n"
        else:
            out += b"%d words of text, order %d, value %d\n" % (rnd.randrange(99), rnd.randrange(10**9), rnd.randrange(10**12))
    return bytes(out)


def xlsx(d):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["name", "card"])
    ws.append(["Ann", VISA.decode()])
    ws.append(["Bob", AMEX.decode()])
    path = os.path.join(d, ".work.xlsx")
    wb.save(path)
    return open(path, "rb").read()


def docx(d):
    import docx as python_docx
    doc = python_docx.Document()
    doc.add_paragraph("Refund to card " + VISA.decode() + " approved.")
    path = os.path.join(d, ".work.docx")
    doc.save(path)
    return open(path, "rb").read()


def enc_zip(d, only_secret=False):
    work = in_work(d, "card.txt", CARD)
    with open(os.path.join(work, "secret.txt"), "wb") as f:
        f.write(b"amex " + AMEX + b"\n")
    zip_tool = tool("zip")
    if not only_secret:
        run(zip_tool, "-q", "-X", "enc.zip", "card.txt", cwd=work)
    run(zip_tool, "-q", "-X", "-P", "secret", "enc.zip", "secret.txt", cwd=work)
    return open(os.path.join(work, "enc.zip"), "rb").read()


def damaged_central_directory():
    b = bytearray(zip_of([("a.txt", CARD), ("b.txt", b"amex " + AMEX + b"\n")]))
    at = b.rfind(b"PK\x01\x02")  # the second entry of the central directory
    b[at:at + 4] = b"XXXX"
    return bytes(b)


def unsupported_method():
    b = bytearray(zip_of([("a.txt", CARD), ("b.txt", b"amex " + AMEX + b"\n")], zipfile.ZIP_STORED))
    b[8:10] = b"\x06\x00"  # a.txt imploded, in its local header...
    at = b.find(b"PK\x01\x02")
    b[at + 10:at + 12] = b"\x06\x00"  # ...and in the central directory
    return bytes(b)


def bad_crc(b):
    """b with the first "now" changed to "Now": the member's checksum fails."""
    b = bytearray(b)
    at = b.find(b"now")
    b[at] = ord("N")
    return bytes(b)


def stored_7z(d):
    work = in_work(d, "a.txt", CARD)
    run(tool("7z"), "a", "-bd", "-bso0", "-mx0", "a.7z", "a.txt", cwd=work)
    return open(os.path.join(work, "a.7z"), "rb").read()


def damaged_tar():
    b = tar_of([("a.txt", CARD), ("b.txt", b"amex " + AMEX + b"\n")], "w")
    # Junk where b.txt's header should follow a.txt's data.
    return b[:1024] + b"junk" * 128 + b[1024:]


def nested_cut_tar():
    """A zip whose first member is a tar cut short in its second header,
    after an empty member, so that nothing of it is searched; then a
    number."""
    cut = tar_of([("empty", b""), ("a.txt", CARD)])[:700]
    return zip_of([("cut.tar", cut), ("b.txt", CARD)])


def truncated_gz():
    data = CARD + text_mb(1, 7)
    z = gzip.compress(data, mtime=0)
    return z[:len(z) // 2]


def like_tar_header():
    b = bytearray(b"notes " * 100)
    b[257:263] = b"ustar\x00"
    return bytes(b[:512]) + CARD


def names():
    # Members dated long before the file, whose times -e must give.
    return zip_of([("we}ird{\x1b[31m\tname\n.txt", CARD), ("{braces}.txt", CARD), ("dir/skip.dll", CARD)],
                  date=(2001, 2, 3, 4, 5, 6))


def cpio_header_text():
    """A text whose first 110 bytes are a cpio header of an empty member,
    then nothing libarchive can read."""
    return b"070701" + b"0" * 104 + b" " + CARD


def deep():
    l4 = zip_of([("card.txt", CARD)], zipfile.ZIP_STORED)
    l3 = zip_of([("card.txt", CARD), ("l4.zip", l4)])
    l2 = tar_of([("l3.zip", l3)])
    return zip_of([("l2.tar", l2)])


def bombs(d):
    """A zip of 16 zips of 16 zips of 64 MiB of zeros, and a gzip stream of
    4 GiB of zeros, written in a moment: after a full flush the compressor
    starts afresh, so every MiB of zeros compresses to the same bytes."""
    level = zip_of([("zeros.bin", bytes(64 << 20))])
    for _ in range(2):
        level = zip_of([("%d.zip" % i, level) for i in range(16)])
    with open(os.path.join(d, "nested.zip"), "wb") as f:
        f.write(level)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    mib = bytes(1 << 20)
    first = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    with open(os.path.join(d, "zeros.gz"), "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + first)
        for _ in range(4094):
            f.write(again)
        f.write(c.compress(mib) + c.flush(zlib.Z_FINISH))
        # The checksum is wrong, but the limit comes long before it.
        f.write(struct.pack("<II", 0, 0))


def passed_over_bomb(d):
    """skip.tar.gz: a compressed tar whose first member is a number, then
    4 GiB of zeros, and whose second member is a number; made as the gzip
    bomb is."""
    size = len(CARD) + (4096 << 20)
    info = tarfile.TarInfo("big.txt")
    info.size, info.mtime = size, MTIME
    second = tarfile.TarInfo("second.txt")
    second.size, second.mtime = len(CARD), MTIME
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    mib = bytes(1 << 20)
    with open(os.path.join(d, "skip.tar.gz"), "wb") as f:
        f.write(c.compress(info.tobuf(tarfile.USTAR_FORMAT) + CARD) + c.flush(zlib.Z_FULL_FLUSH))
        f.write(c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH))
        again = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
        for _ in range(4095):
            f.write(again)
        tail = bytes(-size % 512) + second.tobuf(tarfile.USTAR_FORMAT) + CARD + bytes(512 - len(CARD) + 1024)
        f.write(c.compress(tail) + c.flush())


def at_the_limit(d):
    """exact.txt.gz expands to 100 MiB, the limit of a file under 1 MiB, and
    over.txt.gz to one byte more; each begins with a number and ends with
    the last digit of one. exact.tar.gz and over.tar.gz hold the same text
    as their one member."""
    for stem, extra in (("exact", 0), ("over", 1)):
        data = CARD + b"x" * ((100 << 20) - len(CARD) - len(VISA) - 1 + extra) + b" " + VISA
        with open(os.path.join(d, stem + ".txt.gz"), "wb") as f:
            f.write(gzip.compress(data, 1, mtime=0))
        info = tarfile.TarInfo(stem + ".txt")
        info.size, info.mtime = len(data), MTIME
        with tarfile.open(os.path.join(d, stem + ".tar.gz"), "w:gz", compresslevel=1) as t:
            t.addfile(info, io.BytesIO(data))


def sparse_tar(d):
    """A GNU tar sparse member: 1 MiB of hole, the number, 1 MiB of hole."""
    work = in_work(d, "holes.bin", b"")
    with open(os.path.join(work, "holes.bin"), "r+b") as f:
        f.seek(1 << 20)
        f.write(CARD)
        f.truncate((2 << 20) + len(CARD))
    os.utime(os.path.join(work, "holes.bin"), (MTIME, MTIME))
    return subprocess.run([tool("tar"), "--sparse", "--format=gnu", "-cf", "-", "holes.bin"], cwd=work, check=True,
                          stdout=subprocess.PIPE).stdout


def fixtures(d):
    f = {}
    f["card.zip"] = lambda: zip_of([("card.txt", CARD), ("dir/amex.txt", b"amex " + AMEX + b"\n")])
    f["card.jar"] = lambda: zip_of([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\n"), ("card.txt", CARD)])
    f["card.tar"] = lambda: tar_of([("card.txt", CARD)])
    f["card.tar.gz"] = lambda: tar_of([("home/ann/card.txt", CARD)], "w:gz")
    f["card.tar.bz2"] = lambda: tar_of([("card.txt", CARD)], "w:bz2")
    f["card.tar.xz"] = lambda: tar_of([("card.txt", CARD)], "w:xz")
    f["card.tar.zst"] = lambda: by_tool(d, "zstd", "-q", "-c", "card.tar", name="card.tar", data=tar_of([("card.txt", CARD)]))
    f["card.txt.gz"] = lambda: gzip.compress(CARD, mtime=0)
    f["card.txt.bz2"] = lambda: bz2.compress(CARD)
    f["card.txt.xz"] = lambda: lzma.compress(CARD)
    f["card.txt.zst"] = lambda: by_tool(d, "zstd", "-q", "-c", "card.txt")[0]
    f["card.txt.lz4"] = lambda: by_tool(d, "lz4", "-q", "-c", "card.txt")[0]
    # Compressed text under the suffixes that stand for a compressed tar,
    # a name that is nothing but a suffix, and a suffix of another
    # compression.
    f["card.tgz"] = lambda: gzip.compress(CARD, mtime=0)
    f["card.TGZ"] = lambda: gzip.compress(CARD, mtime=0)
    f["card.tbz"] = lambda: bz2.compress(CARD)
    f["card.tbz2"] = lambda: bz2.compress(CARD)
    f["card.txz"] = lambda: lzma.compress(CARD)
    f["card.tzst"] = lambda: by_tool(d, "zstd", "-q", "-c", "card.txt")[0]
    f[".gz"] = lambda: gzip.compress(CARD, mtime=0)
    f["xz-named.gz"] = lambda: lzma.compress(CARD)
    f["card.cpio"] = lambda: subprocess.run([tool("cpio"), "-o", "--quiet", "-H", "newc"], input=b"card.txt\n",
                                            cwd=in_work(d, "card.txt", CARD), check=True,
                                            stdout=subprocess.PIPE).stdout
    f["card.7z"] = lambda: seven_zip(d)
    f["card.iso"] = lambda: by_tool(d, "genisoimage", "-quiet", "-R", "card.txt")[0]
    f["gzip-no-suffix"] = lambda: gzip.compress(CARD, mtime=0)
    # Decompressed, it begins like an empty tar archive.
    f["zeros-first.gz"] = lambda: gzip.compress(bytes(4096) + CARD, mtime=0)
    f["sparse.tar"] = lambda: sparse_tar(d)
    f["cards.xlsx"] = lambda: xlsx(d)
    f["refund.docx"] = lambda: docx(d)
    f["edge.tar.gz"] = lambda: tar_of([("edge.txt", chunk_edge())], "w:gz")
    f["deep.zip"] = deep
    f["enc.zip"] = lambda: enc_zip(d)
    f["cd.zip"] = damaged_central_directory
    f["method.zip"] = unsupported_method
    f["crc.zip"] = lambda: bad_crc(zip_of([("a.txt", CARD), ("b.txt", b"amex " + AMEX + b"\n")], zipfile.ZIP_STORED))
    f["crc.7z"] = lambda: bad_crc(stored_7z(d))
    f["damaged.tar"] = damaged_tar
    f["nested-cut.zip"] = nested_cut_tar
    f["trunc.txt.gz"] = truncated_gz
    f["begins-like.zip.txt"] = lambda: b"PK\x03\x04 " + CARD
    f["begins-like.tar.txt"] = like_tar_header
    f["cpio-header.txt"] = cpio_header_text
    # A text in the form of an mtree listing, whose reader would open the
    # files it names.
    f["mtree-like.txt"] = lambda: b"#mtree\n./card.txt type=file size=21\n" + CARD
    # Compressed text that begins like an archive.
    f["begins-like-zip.txt.gz"] = lambda: gzip.compress(b"PK\x03\x04 " + CARD, mtime=0)
    f["begins-like-cpio.txt.xz"] = lambda: lzma.compress(b"070707 " + CARD)
    f["enc-only.zip"] = lambda: enc_zip(d, only_secret=True)
    f["plain.zip"] = lambda: CARD
    f["stored.zip"] = lambda: zip_of([("card.txt", CARD)], zipfile.ZIP_STORED)
    f["names.zip"] = names
    big = text_mb(3, 1)
    f["big.txt"] = lambda: big
    f["big.zip"] = lambda: zip_of([("big.txt", big), ("again.txt", big)])
    f["big.tar.gz"] = lambda: tar_of([("big.txt", big)], "w:gz")
    return f


def seven_zip(d):
    work = in_work(d, "card.txt", CARD)
    run(tool("7z"), "a", "-bd", "-bso0", "card.7z", "card.txt", cwd=work)
    return open(os.path.join(work, "card.7z"), "rb").read()


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    for name, make in fixtures(d).items():
        try:
            data = make()
        except Missing as e:
            print("%s\tskipped: %s" % (name, e))
            continue
        if isinstance(data, tuple):  # by_tool's output and folder
            data = data[0]
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (MTIME, MTIME))
        print(name)
    shutil.rmtree(os.path.join(d, ".work"), ignore_errors=True)
    for leftover in (".work.xlsx", ".work.docx"):
        if os.path.exists(os.path.join(d, leftover)):
            os.remove(os.path.join(d, leftover))


if __name__ == "__main__":
    main()

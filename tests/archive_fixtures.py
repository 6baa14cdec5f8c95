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


def held_message_zip():
    """A zip without its central directory, found by the fuzz target, whose
    own failure is told after its members' (its message is held first, for
    a tail that never comes); its seed's first byte is the target's options."""
    seed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus", "archive", "held-message")
    return open(seed, "rb").read()[1:]


def nested_cut_tar():
    """A zip whose first member is a tar cut short in its second header,
    after an empty member, so that nothing of it is searched; then a
    number."""
    cut = tar_of([("empty", b""), ("a.txt", CARD)])[:700]
    return zip_of([("cut.tar", cut), ("b.txt", CARD)])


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
    the last digit of one. over.tar.gz holds the same text as its one
    member."""
    for stem, extra in (("exact", 0), ("over", 1)):
        data = CARD + b"x" * ((100 << 20) - len(CARD) - len(VISA) - 1 + extra) + b" " + VISA
        with open(os.path.join(d, stem + ".txt.gz"), "wb") as f:
            f.write(gzip.compress(data, 1, mtime=0))
        if not extra:
            continue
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


# ---------------------------------------------------------------------------
# Damaged and hostile containers.

LINES = b"".join(b"line %d card %s\n" % (i, VISA) for i in range(1, 201))


def streamed_zip(members):
    """A zip written as a stream writes it: sizes in a data descriptor after
    each member, as zip - and zipfile on a pipe write them."""
    class Sink(io.RawIOBase):
        def __init__(self):
            self.b = bytearray()

        def writable(self):
            return True

        def write(self, data):
            self.b += data
            return len(data)
    out = Sink()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, method in members:
            z.writestr(zipfile.ZipInfo(name, (2023, 11, 14, 22, 13, 20)), data, method)
    return bytes(out.b)


def dd_zip(filler=0):
    """bzip2 and LZMA members with data descriptors, then a deflated one;
    with filler, a stored member of that many bytes first."""
    members = [("fill.bin", b"." * filler, zipfile.ZIP_STORED)] if filler else []
    return streamed_zip(members + [("a.txt", CARD, zipfile.ZIP_BZIP2), ("l.txt", CARD, zipfile.ZIP_LZMA),
                                   ("b.txt", b"amex " + AMEX + b"\n", zipfile.ZIP_DEFLATED)])


def damaged_directory(b):
    b = bytearray(b)
    at = b.find(b"PK\x01\x02")
    b[at:at + 4] = b"XXXX"
    return bytes(b)


def empty_lzma_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("a.txt", CARD)
        z.writestr("e.txt", b"", zipfile.ZIP_LZMA)
        z.writestr("b.txt", b"amex " + AMEX + b"\n")
    return out.getvalue()


def corrupt_member_zip():
    """c.txt's deflated bytes begin with a block of the reserved type."""
    b = bytearray(zip_of([("a.txt", CARD), ("c.txt", CARD), ("b.txt", b"amex " + AMEX + b"\n")]))
    at = b.find(b"PK\x03\x04", 1)
    at = b.find(b"PK\x03\x04", at + 1) if b[at + 30:at + 35] != b"c.txt" else at
    data = at + 30 + (b[at + 26] | b[at + 27] << 8) + (b[at + 28] | b[at + 29] << 8)
    b[data] = 0xff
    return bytes(b)


def wrong_size_zip():
    """a.txt's uncompressed size is given one byte too large: libarchive
    ends that reason with a newline."""
    b = bytearray(zip_of([("a.txt", CARD)], zipfile.ZIP_STORED))
    for sig, off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        at = b.find(sig) + off
        b[at:at + 4] = struct.pack("<I", len(CARD) + 1)
    return bytes(b)


def no_directory_zip():
    b = zip_of([("a.txt", CARD), ("b.txt", b"amex " + AMEX + b"\n")])
    return b[:b.find(b"PK\x01\x02")]


def link_zip():
    """A link whose target is a number, and a file."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        link = zipfile.ZipInfo("lnk", (2023, 11, 14, 22, 13, 20))
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, VISA)
        z.writestr(zipfile.ZipInfo("card.txt", (2023, 11, 14, 22, 13, 20)), CARD)
    return out.getvalue()


def bin_cpio(d):
    """An old binary cpio whose last member is a zip."""
    work = in_work(d, "a.txt", CARD)
    with open(os.path.join(work, "x.zip"), "wb") as f:
        f.write(zip_of([("inner.txt", b"amex " + AMEX + b"\n")], zipfile.ZIP_STORED))
    return subprocess.run([tool("cpio"), "-o", "--quiet", "-H", "bin"], input=b"a.txt\nx.zip\n", cwd=work,
                          check=True, stdout=subprocess.PIPE).stdout


def trailer_cpio(d):
    return subprocess.run([tool("cpio"), "-o", "--quiet", "-H", "newc"], input=b"", cwd=in_work(d, "x", b""),
                          check=True, stdout=subprocess.PIPE).stdout


def iso_image(d, *options):
    """An ISO image of card.txt, the dates of its volume the same every time."""
    b = bytearray(by_tool(d, "genisoimage", "-quiet", *options, "card.txt")[0])
    pvd = 16 * 2048
    b[pvd + 813:pvd + 881] = (b"2023111422132000" + b"\0") * 4
    return b


def cut_iso(d):
    """An ISO image cut after its volume descriptors."""
    return bytes(iso_image(d, "-R")[:36 << 10])


def ar_of(members, mode=b"100644"):
    """An ar archive; binutils' ar writes a mode without the file's type
    (644) and a name ending in a slash."""
    out = b"!<arch>\n"
    for name, data in members:
        out += b"%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, MTIME, 0, 0, mode, len(data)) + data
        if len(data) % 2:
            out += b"\n"
    return out


def deb():
    data = tar_of([("./usr/share/doc/card.txt", CARD)], "w:xz")
    control = tar_of([("./control", b"Package: card\n")], "w:gz")
    return ar_of([(b"debian-binary", b"2.0\n"), (b"control.tar.gz", control), (b"data.tar.xz", data)])


def empty_then_damaged_tar():
    """A tar whose first member is empty and whose second header has a bad
    checksum."""
    b = bytearray(tar_of([("empty.txt", b""), ("card.txt", CARD)]))
    b[512 + 148] ^= 1
    return bytes(b)


# The hostile files below are padded to PADDED bytes with zeros after their
# data, so that their limit (100 times that) lets a decoder without its own
# bounds take more memory than any worker may.
PADDED = 4 << 20


def padded(b):
    return b + bytes(PADDED - len(b))


def xz_dictionary(size_byte):
    """An xz stream of 300 MiB of zeros whose LZMA2 filter declares the
    dictionary that size_byte stands for (40: 4 GiB); its headers' checks
    made anew."""
    c = lzma.LZMACompressor(check=lzma.CHECK_CRC32, preset=0)
    mib = bytes(1 << 20)
    b = bytearray(c.compress(CARD) + b"".join(c.compress(mib) for _ in range(300)) + c.flush())
    block = 12
    header_size = (b[block] + 1) * 4
    at = b.find(b"\x21\x01", block, block + header_size)
    b[at + 2] = size_byte
    b[block + header_size - 4:block + header_size] = struct.pack("<I", zlib.crc32(b[block:block + header_size - 4]))
    return padded(bytes(b))


def seven_zip_number(v):
    """A number as 7-Zip writes it: the first byte's high bits say how many
    bytes follow."""
    extra = 0
    while extra < 8 and v >= 1 << (7 * (extra + 1)):
        extra += 1
    first = (0xff << (8 - extra)) & 0xff | (v >> (8 * extra) if extra < 8 else 0)
    return bytes([first]) + (v & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")


def seven_zip_of(header, packed=b""):
    start = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + header


def many_entries_7z(n):
    """A 7-Zip archive whose header declares n entries, empty all, and holds
    nothing more: their records alone take n times some 90 bytes."""
    bits = b"\xff" * (n // 8)
    header = b"\x01\x05" + seven_zip_number(n) + b"\x0e" + seven_zip_number(len(bits)) + bits + b"\x00\x00"
    return seven_zip_of(header)


def named_entries_7z(n):
    """A 7-Zip archive of n empty folders named "a", its header compressed:
    a few kilobytes whose headers take as long to read as n members'."""
    bits = b"\xff" * (n // 8)
    names = b"a\x00\x00\x00" * n
    header = (b"\x01\x05" + seven_zip_number(n) + b"\x0e" + seven_zip_number(len(bits)) + bits + b"\x11" +
              seven_zip_number(len(names) + 1) + b"\x00" + names + b"\x00\x00")
    props = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2}
    packed = lzma.compress(header, format=lzma.FORMAT_RAW, filters=[props])
    coder = b"\x23\x03\x01\x01\x05\x5d" + struct.pack("<I", 1 << 20)
    encoded = (b"\x17\x06" + seven_zip_number(0) + seven_zip_number(1) + b"\x09" + seven_zip_number(len(packed)) +
               b"\x00\x07\x0b" + seven_zip_number(1) + b"\x00" + seven_zip_number(1) + coder + b"\x0c" +
               seven_zip_number(len(header)) + b"\x00\x00")
    return seven_zip_of(encoded, packed)


# Concatenated bzip2 streams of 16 MiB each, read as one.
def bzip2_run(byte, mib):
    return bz2.compress(byte * (16 << 20)) * (mib // 16)


def huge_name_cpio():
    """A compressed cpio whose first member's name claims 512 MiB, of which
    320 MiB follow."""
    fields = [1, 0o100644, 0, 0, 1, 0, 0, 0, 0, 0, 0, 512 << 20, 0]
    return padded(bz2.compress(b"070701" + b"".join(b"%08X" % v for v in fields)) + bzip2_run(b"a", 320))


def huge_root_iso(d):
    """A compressed ISO image whose volume and root directory claim 3 GiB."""
    b = iso_image(d)
    pvd = 16 * 2048
    b[pvd + 80:pvd + 88] = struct.pack("<I", 3 << 19) + struct.pack(">I", 3 << 19)  # blocks of 2 KiB
    root = pvd + 156
    b[root + 10:root + 18] = struct.pack("<I", 3 << 30) + struct.pack(">I", 3 << 30)
    return padded(bz2.compress(bytes(b)) + bzip2_run(b"\0", 320))


def headers_tar_gz(d, mib=4096):
    """headers.tar.gz: a compressed tar of mib MiB of empty members' headers
    and nothing else, made as the gzip bomb is."""
    info = tarfile.TarInfo("x")
    info.mtime = MTIME
    chunk = info.tobuf(tarfile.USTAR_FORMAT) * (2048)
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    with open(os.path.join(d, "headers.tar.gz"), "wb") as f:
        f.write(c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH))
        again = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
        for _ in range(mib - 1):
            f.write(again)
        f.write(c.flush())


def cut_streams(d):
    """The text LINES compressed by each compressor and cut short, and the
    same in a tar and in a zip; with what the compressor's own library
    decodes of each, in decoded/NAME."""
    made, decoded = {}, {}
    text = LINES + text_mb(1, 9)
    cut = {}
    half = gzip.compress(CARD + text_mb(1, 7), mtime=0)
    for name, whole, drop, decode in (
            ("cut.txt.gz", gzip.compress(text, mtime=0), 8, lambda b: zlib.decompressobj(31).decompress(b)),
            ("trunc.txt.gz", half, len(half) // 2, lambda b: zlib.decompressobj(31).decompress(b)),
            ("cut.txt.xz", lzma.compress(text), 64, lambda b: lzma.LZMADecompressor().decompress(b)),
            # Blocks of 100 kB: the last, cut, gives nothing.
            ("cut.txt.bz2", bz2.compress(text, 1), 64, lambda b: bz2.BZ2Decompressor().decompress(b))):
        cut[name] = whole[:-drop]
        decoded[name] = decode(cut[name])
    # lz4 in blocks of 64 KiB, which it decodes whole.
    for name, command in (("cut.txt.zst", ["zstd", "-q", "-c"]), ("cut.txt.lz4", ["lz4", "-q", "-c", "-B4"])):
        tool_name = command[0]
        try:
            cut[name] = by_tool(d, *command, "card.txt", data=text)[0][:-64]
            decoded[name] = subprocess.run([tool(tool_name), "-q", "-d", "-c"], input=cut[name],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        except Missing as e:
            cut[name] = e
    made.update(cut)
    tar = tar_of([("lines.txt", text)], "w:gz")
    made["cut.tar.gz"] = tar[:len(tar) // 2]
    decoded["cut.tar.gz"] = zlib.decompressobj(31).decompress(made["cut.tar.gz"])[512:512 + len(text)]
    made["cut.zip"] = zip_of([("cut.txt.gz", cut["cut.txt.gz"]), ("after.txt", CARD)])
    decoded["cut.zip"] = decoded["cut.txt.gz"]
    os.makedirs(os.path.join(d, "decoded"), exist_ok=True)
    for name, data in decoded.items():
        with open(os.path.join(d, "decoded", name), "wb") as f:
            f.write(data)
    return made


def long_cpio(d):
    """long.cpio: a cpio header that libarchive cannot read, then 16 GiB of
    a hole, through which it looks for the next header in one call."""
    with open(os.path.join(d, "long.cpio"), "wb") as f:
        f.write(b"070701" + b"z" * 104 + CARD)
        f.truncate(16 << 30)


def long_tar(d):
    """long.tar: one member of 8 GiB of a hole."""
    info = tarfile.TarInfo("hole.bin")
    info.size, info.mtime = (8 << 30) - 1, MTIME
    with open(os.path.join(d, "long.tar"), "wb") as f:
        f.write(info.tobuf(tarfile.USTAR_FORMAT))
        f.truncate(512 + (8 << 30) + 1024)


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
    # Two whole blocks of 32 chunks of 4095 bytes, a number at their end.
    f["blocks.txt.gz"] = lambda: gzip.compress(b"x" * (2 * 32 * 4095 - len(VISA) - 1) + b" " + VISA, mtime=0)
    f["deep.zip"] = deep
    f["enc.zip"] = lambda: enc_zip(d)
    f["cd.zip"] = damaged_central_directory
    f["method.zip"] = unsupported_method
    f["crc.zip"] = lambda: bad_crc(zip_of([("a.txt", CARD), ("b.txt", b"amex " + AMEX + b"\n")], zipfile.ZIP_STORED))
    f["crc.7z"] = lambda: bad_crc(stored_7z(d))
    f["damaged.tar"] = damaged_tar
    f["nested-cut.zip"] = nested_cut_tar
    f["held.zip"] = held_message_zip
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
    # Damaged and hostile containers.
    f["e.zip"] = empty_lzma_zip
    f["corrupt.zip"] = corrupt_member_zip
    f["members.tar"] = lambda: tar_of([("e.zip", empty_lzma_zip()), ("corrupt.zip", corrupt_member_zip())])
    f["dd.zip.gz"] = lambda: gzip.compress(dd_zip(), mtime=0)
    f["dd.tar"] = lambda: tar_of([("dd.zip", dd_zip(300 << 10))])
    f["dd-cd.zip"] = lambda: damaged_directory(dd_zip())
    f["bin.cpio"] = lambda: bin_cpio(d)
    f["c.7z.gz"] = lambda: gzip.compress(seven_zip(d), mtime=0)
    f["c.7z.xz"] = lambda: lzma.compress(seven_zip(d))
    f["c7z.tar"] = lambda: tar_of([("c.7z", seven_zip(d))])
    f["m.txt.gz"] = lambda: gzip.compress(b"\xfd7zXZ\x00 pay " + VISA + b"\n", mtime=0)
    f["empty.log.gz"] = lambda: gzip.compress(b"", mtime=0)
    f["empty.tar"] = lambda: tar_of([("empty.log.gz", gzip.compress(b"", mtime=0)), ("card.txt", CARD)])
    f["pk.txt.xz"] = lambda: lzma.compress(b"PK\x03\x04 pay " + VISA + b"\n")
    f["l.zip.gz"] = lambda: gzip.compress(link_zip(), mtime=0)
    f["bs.zip"] = lambda: zip_of([("back\\slash.txt", CARD)])
    f["braces.tar"] = lambda: tar_of([("br}{ace", CARD)])
    f["empty.zip"] = lambda: zip_of([])
    f["trailer.cpio"] = lambda: trailer_cpio(d)
    f["wrong-size.zip"] = wrong_size_zip
    f["no-directory.zip"] = no_directory_zip
    f["cut.iso"] = lambda: cut_iso(d)
    f["card.deb"] = deb
    f["card.a"] = lambda: ar_of([(b"card.txt/", CARD)], b"644")
    # A program inside a tar, which libarchive's readers look through far
    # past its first bytes before they find no archive in it.
    f["exe.tar"] = lambda: tar_of([("prog.exe", b"MZ" + bytes(300 << 10) + CARD + bytes(100 << 10))])
    f["dam.tar"] = empty_then_damaged_tar
    f["outer.zip"] = lambda: zip_of([("dam.tar", empty_then_damaged_tar())], zipfile.ZIP_STORED)
    f["dictionary.xz"] = lambda: xz_dictionary(40)
    f["entries.7z"] = lambda: many_entries_7z(5_000_000)
    f["folders.7z"] = lambda: named_entries_7z(300_000)
    f["name.cpio.bz2"] = huge_name_cpio
    f["root.iso.bz2"] = lambda: huge_root_iso(d)
    for name, data in cut_streams(d).items():
        f[name] = (lambda data: lambda: missing(data) if isinstance(data, Missing) else data)(data)
    return f


def missing(e):
    raise e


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

#!/usr/bin/env python3
"""Makes the committed seed corpora in fuzz/corpus/ from our example levels and what kavroconv
makes of them. Usage: fuzz/make_corpus.py PATH_TO_KAVROCONV"""
import os, shutil, struct, subprocess, sys, tempfile, zlib

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
tool = os.path.abspath(sys.argv[1])
corpus = os.path.join(here, "corpus")


def put(harness, name, data):
    d = os.path.join(corpus, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def kdat_entries(data):
    count = struct.unpack_from("<H", data, 6)[0]
    pos, out = 8, {}
    for _ in range(count):
        n = data[pos]
        ident = data[pos + 1:pos + 1 + n].decode()
        index, start, size = struct.unpack_from("<HII", data, pos + 1 + n)
        out[ident] = data[start:start + size]
        pos += n + 11
    return out


def make_kdat(entries):
    table = b"".join(bytes([len(k)]) + k.encode() + b"\0\0" + b"\0" * 8 for k, _ in entries)
    pos, records = 8 + len(table), b""
    for k, v in entries:
        records += bytes([len(k)]) + k.encode() + struct.pack("<HII", 0, pos, len(v))
        pos += len(v)
    return b"KDAT\x01\x00" + struct.pack("<H", len(entries)) + records + b"".join(v for _, v in entries)


def settings_blocks(data):
    pos = 0
    while pos + 3 <= len(data):
        length, kind = struct.unpack_from("<HB", data, pos)
        yield kind, data[pos + 3:pos + 3 + length]
        pos += 3 + length


def pcx_pixels(data):
    """The pixels of an 8-bit, one-plane RLE PCX file: width, height, rows of bytes_per_line."""
    xmin, ymin, xmax, ymax = struct.unpack_from("<HHHH", data, 4)
    line = struct.unpack_from("<H", data, 66)[0]
    width, height = xmax - xmin + 1, ymax - ymin + 1
    out, pos = bytearray(), 128
    while len(out) < line * height:
        b = data[pos]
        pos += 1
        if b >= 0xC0:
            out += bytes([data[pos]]) * (b & 0x3F)
            pos += 1
        else:
            out.append(b)
    return width, height, [bytes(out[y * line:y * line + width]) for y in range(height)]


def make_pcx(header, rows, line, palette=None):
    """An 8-bit RLE PCX file of the rows (each padded to `line` bytes) with the original's
    header fields but for the size; a 256-colour palette after marker 12 when given."""
    width, height = len(rows[0]), len(rows)
    h = bytearray(header[:128])
    struct.pack_into("<HHHH", h, 4, 0, 0, width - 1, height - 1)
    struct.pack_into("<H", h, 66, line)
    body = bytearray()
    for row in rows:
        row = row + bytes(line - width)
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and n < 63 and row[x + n] == row[x]:
                n += 1
            if n > 1 or row[x] >= 0xC0:
                body += bytes([0xC0 | n, row[x]])
            else:
                body.append(row[x])
            x += n
    return bytes(h) + bytes(body) + (b"\x0c" + palette if palette else b"")


def bmp_rows(data):
    """Width, height and the top-down rows of an uncompressed 8-bit bottom-up BMP file."""
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width + 3) & ~3
    rows = [data[offset + y * row:offset + y * row + width] for y in range(height)]
    return width, height, rows[::-1]


def make_bmp(header, rows):
    """An 8-bit BMP file of the top-down rows with the original's headers and palette but for
    the size fields."""
    width, height = len(rows[0]), len(rows)
    h = bytearray(header[:1078])
    row = (width + 3) & ~3
    body = b"".join(r + bytes(row - width) for r in rows[::-1])
    struct.pack_into("<I", h, 2, len(h) + len(body))
    struct.pack_into("<ii", h, 18, width, height)
    struct.pack_into("<I", h, 34, len(body))
    return bytes(h) + body


def crop(rows, x, y, width, height):
    return [r[x:x + width] for r in rows[y:y + height]]


def kcmap_parts(block):
    """Width, height, the palette bytes and the uncompressed run codes of a KCMAP block."""
    width, height, count = struct.unpack_from("<HHB", block, 5)
    palette = block[10:10 + 3 * count]
    total, packed = struct.unpack_from("<II", block, 10 + 3 * count)
    start = 18 + 3 * count
    codes = zlib.decompress(block[start:start + packed])
    assert len(codes) == total
    return width, height, palette, codes


def runs_to_pixels(codes, total):
    out, i = bytearray(), 0
    while i < len(codes) and len(out) < total:
        head = codes[i]
        extra = head & 3
        length = 1 + int.from_bytes(codes[i + 1:i + 1 + extra], "little")
        i += 1 + extra
        out += bytes([head >> 2]) * min(length, total - len(out))
    return bytes(out)


def pixels_to_runs(pixels):
    """The run codes of the pixels, as kcmap_encode_runs makes them."""
    out, i = bytearray(), 0
    while i < len(pixels):
        n = 1
        while i + n < len(pixels) and n < 16777216 and pixels[i + n] == pixels[i]:
            n += 1
        c, head = n - 1, pixels[i] << 2
        if c == 0:
            out.append(head)
        elif c <= 0xFF:
            out += bytes([head | 1, c])
        elif c <= 0xFFFF:
            out += bytes([head | 2]) + struct.pack("<H", c)
        else:
            out += bytes([head | 3]) + c.to_bytes(3, "little")
        i += n
    return bytes(out)


def jpeg_head(data):
    """The JPEG's bytes up to and including its start-of-scan segment."""
    pos = 2
    while True:
        marker, length = struct.unpack_from(">HH", data, pos)
        pos += 2 + length
        if marker == 0xFFDA:
            return data[:pos]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def make_png(width, height, colour_type, depth, pixel, before=(), after=(), interlace=0):
    """A PNG of unfiltered rows: pixel(x, y) gives the samples of a pixel (a tuple), packed to
    `depth` bits; `before` and `after` are chunks around the image data (PLTE and tRNS among
    the first), Adam7 passes with `interlace`."""
    def row(xs, y):
        bits, out, used = 0, bytearray(), 0
        for x in xs:
            for sample in pixel(x, y):
                bits = bits << depth | sample
                used += depth
                while used >= 8:
                    used -= 8
                    out.append(bits >> used & 0xFF)
        if used:
            out.append(bits << (8 - used) & 0xFF)
        return b"\0" + bytes(out)
    passes = ADAM7 if interlace else ((0, 0, 1, 1),)
    raw = b""
    for x0, y0, dx, dy in passes:
        xs = range(x0, width, dx)
        if len(xs):
            raw += b"".join(row(xs, y) for y in range(y0, height, dy))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + b"".join(before)
            + png_chunk(b"IDAT", zlib.compress(raw)) + b"".join(after) + png_chunk(b"IEND", b""))


shutil.rmtree(corpus, ignore_errors=True)
examples = os.path.join(root, "examples")
with tempfile.TemporaryDirectory() as tmp:
    for mode in ("plain", "kcmap", "compact", "compact-kcmap"):
        os.makedirs(os.path.join(tmp, mode))
        for name in os.listdir(examples):
            shutil.copy(os.path.join(examples, name), os.path.join(tmp, mode))
    levels = sorted(os.listdir(examples))
    run = lambda mode, *opts: subprocess.run([tool, *opts, *levels], cwd=os.path.join(tmp, mode),
                                             check=True, stdout=subprocess.DEVNULL)
    run("plain")
    run("kcmap", "--kcmap")
    run("compact", "--compact")
    run("compact-kcmap", "--compact", "--kcmap")
    read = lambda mode, name: open(os.path.join(tmp, mode, name), "rb").read()

    harness_of = {".vw": "vwing_fuzzer", ".wings": "wings_fuzzer", ".tou": "tou_fuzzer"}
    for name in levels:
        data = read("plain", name)
        harness = harness_of[os.path.splitext(name)[1]]
        put(harness, name, data)
        put(harness, "head-" + name, data[:1024])  # a short file of the same format
        base = os.path.splitext(name)[0]
        put("level_config_fuzzer", base + ".kavro.lev", read("plain", base + ".kavro.lev"))
        archive = read("compact", base + ".compact.lev")
        entries = kdat_entries(archive)
        # The real table, with the big entries cut short so that the seeds stay small.
        put("kdat_fuzzer", base + ".kdat",
            make_kdat([(k, v if k == "SETTINGS" else v[:256]) for k, v in entries.items()]))
        if base != "cave":  # its BMP map is large; the KCMAP form of it follows below
            put("inspect_fuzzer", base + ".compact.lev", archive)
        settings = entries["SETTINGS"]
        put("level_settings_rw_fuzzer", base + ".settings", settings)
        for kind, payload in settings_blocks(settings):
            if kind == 6:
                put("sbmp_fuzzer", base + ".sbmp", payload[5:])
    put("kcmap_fuzzer", "cave.kavro.kcmap", read("kcmap", "cave.kavro.kcmap"))
    put("kdat_fuzzer", "empty.kdat", b"KDAT\x01\x00\x00\x00")
    put("inspect_fuzzer", "cave-kcmap.compact.lev", read("compact-kcmap", "cave.compact.lev"))
    put("inspect_fuzzer", "cave.kavro.kcmap", read("kcmap", "cave.kavro.kcmap"))
    put("inspect_fuzzer", "canyon.kavro.lev", read("plain", "canyon.kavro.lev"))
    put("inspect_fuzzer", "empty.kdat", b"KDAT\x01\x00\x00\x00")
    put("level_settings_rw_fuzzer", "minimal.settings", bytes.fromhex("01000102000002"))
    # A 1 x 1 icon and a 3-colour row of 5, 10 and 3 pixels.
    put("sbmp_fuzzer", "one-pixel.sbmp", bytes([1, 1, 1, 9, 8, 7, 0, 0, 0, 0]))
    put("sbmp_fuzzer", "row.sbmp", bytes([18, 1, 3, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                                           0x04, 0x49, 0x82, 0, 0, 0]))

    # Structure-aware harnesses: the layouts are described at the top of each harness.
    for name in os.listdir(os.path.join(corpus, "kdat_fuzzer")):
        with open(os.path.join(corpus, "kdat_fuzzer", name), "rb") as f:
            put("kdat_table_fuzzer", name, f.read())
    # Pictures for the guards, cut from the collision maps kavroconv made; the V-Wing map as it
    # is, too (it carries no 256-colour palette, as V-Wing levels have none).
    pcx = read("plain", "canyon.kavro.pcx")
    lagoon_bmp, cave_bmp = read("plain", "lagoon.kavro.bmp"), read("plain", "cave.kavro.bmp")
    palette = bytes(b for i in range(256) for b in lagoon_bmp[54 + 4 * i:54 + 4 * i + 3][::-1])
    _, _, pcx_rows = pcx_pixels(pcx)
    pcx_crop = make_pcx(pcx, crop(pcx_rows, 288, 368, 64, 48), 64, palette)
    # Each behind the mode byte: 0 mended (a no-op on these), 1 as it is.
    pcx_seeds = {"canyon.pcx": pcx, "canyon-64x48.pcx": pcx_crop,
                 "canyon-64x48-no-palette.pcx": make_pcx(pcx, crop(pcx_rows, 288, 368, 64, 48), 64),
                 "canyon-33x7.pcx": make_pcx(pcx, crop(pcx_rows, 300, 380, 33, 7), 34, palette),
                 "canyon-1x1.pcx": make_pcx(pcx, crop(pcx_rows, 0, 0, 1, 1), 2, palette)}
    for name, data in pcx_seeds.items():
        put("pcx_guard_fuzzer", name, b"\0" + data)
    put("pcx_guard_fuzzer", "raw-canyon-64x48.pcx", b"\1" + pcx_crop)
    bmp_crops = {}
    for base, data in (("lagoon", lagoon_bmp), ("cave", cave_bmp)):
        width, height, rows = bmp_rows(data)
        x, y = width // 2 - 32, height // 2 - 24
        bmp_crops[base] = make_bmp(data, crop(rows, x, y, 64, 48))
        put("bmp_guard_fuzzer", base + "-64x48.bmp", b"\0" + bmp_crops[base])
        put("bmp_guard_fuzzer", "raw-" + base + "-64x48.bmp", b"\1" + bmp_crops[base])
        put("bmp_guard_fuzzer", base + "-33x7.bmp", b"\0" + make_bmp(data, crop(rows, x, y, 33, 7)))
        put("bmp_guard_fuzzer", base + "-1x1.bmp", b"\0" + make_bmp(data, crop(rows, x, y, 1, 1)))
    # The run codes of the cave's KCMAP map, whole and of a 64 x 48 cut.
    kcmap = read("kcmap", "cave.kavro.kcmap")
    map_width, map_height, kcmap_palette, codes = kcmap_parts(kcmap)
    pixels = runs_to_pixels(codes, map_width * map_height)
    x, y = map_width // 2 - 32, map_height // 2 - 24
    cut = b"".join(pixels[(y + r) * map_width + x:(y + r) * map_width + x + 64] for r in range(48))
    small_codes = pixels_to_runs(cut)
    put("kcmap_runs_fuzzer", "cave.runs", struct.pack("<HH", map_width, map_height) + codes)
    put("kcmap_runs_fuzzer", "cave-64x48.runs", struct.pack("<HH", 64, 48) + small_codes)
    codes_seed = lambda w, h, c: struct.pack("<HHB", w, h, len(kcmap_palette) // 3) + kcmap_palette + c
    put("kcmap_codes_fuzzer", "cave.codes", codes_seed(map_width, map_height, codes))
    put("kcmap_codes_fuzzer", "cave-64x48.codes", codes_seed(64, 48, small_codes))
    # The TOU artwork, whole and up to its scan.
    jpeg = read("plain", "cave.kavro.jpg")
    put("jpeg_fuzzer", "cave.jpg", jpeg)
    put("jpeg_fuzzer", "cave-head.jpg", jpeg_head(jpeg))
    # The Wings level's packed pixels behind a mode byte and its size fields.
    wings = read("plain", "lagoon.wings")
    width, height, packed_length = struct.unpack_from("<HHI", wings, 768)
    packed = wings[776:776 + packed_length]
    for mode in range(4):
        put("wings_packed_fuzzer", "lagoon-mode%d.packed" % mode,
            struct.pack("<BHHI", mode, width - 1, height - 1, 0) + packed)
    put("wings_packed_fuzzer", "lagoon-head.packed",
        struct.pack("<BHHI", 4, width - 1, height - 1, packed_length) + packed[:1024])
    # The V-Wing level's name field and picture data behind a mode byte.
    vw = read("plain", "canyon.vw")
    for mode in range(4):
        put("vwing_level_fuzzer", "canyon-mode%d.body" % mode, bytes([mode]) + vw[2:21] + vw[128:])
    put("vwing_level_fuzzer", "canyon-head.body", b"\0" + vw[2:21] + vw[128:1024])
    # One seed or more per kind of file: the kind's number, then its layout.
    compact = {base: kdat_entries(read("compact", base + ".compact.lev"))
               for base in ("canyon", "cave", "lagoon")}
    put("inspect_kinds_fuzzer", "0-canyon.compact.lev", b"\0" + read("compact", "canyon.compact.lev"))
    put("inspect_kinds_fuzzer", "0-cave-kcmap.compact.lev",
        b"\0" + read("compact-kcmap", "cave.compact.lev"))
    put("inspect_kinds_fuzzer", "1-cave.codes", b"\1" + codes_seed(map_width, map_height, codes))
    put("inspect_kinds_fuzzer", "1-cave-64x48.codes", b"\1" + codes_seed(64, 48, small_codes))
    put("inspect_kinds_fuzzer", "2-canyon.kavro.lev", b"\2" + read("plain", "canyon.kavro.lev"))
    put("inspect_kinds_fuzzer", "2-cave.kavro.lev", b"\2" + read("plain", "cave.kavro.lev"))
    with_settings = lambda kind, base, picture: (bytes([kind]) + struct.pack("<H", len(compact[base]["SETTINGS"]))
                                                 + compact[base]["SETTINGS"] + picture)
    put("inspect_kinds_fuzzer", "3-canyon-64x48.pcx", with_settings(3, "canyon", pcx_crop))
    put("inspect_kinds_fuzzer", "4-lagoon-64x48.bmp", with_settings(4, "lagoon", bmp_crops["lagoon"]))
    put("inspect_kinds_fuzzer", "4-cave-64x48.bmp", with_settings(4, "cave", bmp_crops["cave"]))
    # The PNG reader: the maps kavroinspect --unpack --editable writes of the compact levels,
    # and small pictures of the other layouts, with texts before and after the image data.
    inspect = os.path.join(os.path.dirname(tool), "kavroinspect")
    for mode in ("compact", "compact-kcmap"):
        out = os.path.join(tmp, mode + "-editable")
        levels_made = sorted(n for n in os.listdir(os.path.join(tmp, mode)) if n.endswith(".compact.lev"))
        subprocess.run([inspect, "--check", "--unpack", out, "--editable", *levels_made],
                       cwd=os.path.join(tmp, mode), check=True)
        for name in sorted(os.listdir(out)):
            if name.endswith(".png") and (mode == "compact" or name.startswith("cave")):
                put("png_fuzzer", mode + "-" + name, read(mode + "-editable", name))
    text = lambda key, value: png_chunk(b"tEXt", key + b"\0" + value)
    ztext = lambda key, value: png_chunk(b"zTXt", key + b"\0\0" + zlib.compress(value))
    itext = lambda key, value: png_chunk(b"iTXt", key + b"\0\0\0\0\0" + value)
    palette = png_chunk(b"PLTE", bytes(v for i in range(4) for v in (i * 60, 255 - i * 60, i * 20)))
    put("png_fuzzer", "indexed-2bit-texts.png",
        make_png(6, 2, 3, 2, lambda x, y: ((x + y) % 4,),
                 before=[palette, png_chunk(b"tRNS", b"\0\x80"), ztext(b"kavro:terrain", b"0 free\n1 ground\n")],
                 after=[text(b"kavro:format", b"kcmap"), itext(b"kavro:palette", b"000000 009800\n4D4D4D")]))
    put("png_fuzzer", "rgb.png", make_png(8, 4, 2, 8, lambda x, y: (x * 30, y * 60, x * y)))
    put("png_fuzzer", "grey-alpha.png", make_png(5, 3, 4, 8, lambda x, y: (x * 50, 255 - y * 80)))
    put("png_fuzzer", "grey-1bit-trns.png",
        make_png(9, 4, 0, 1, lambda x, y: ((x ^ y) & 1,), before=[png_chunk(b"tRNS", b"\0\1")]))
    put("png_fuzzer", "rgba-adam7.png", make_png(11, 9, 6, 8, lambda x, y: (x * 20, y * 25, 7, x * y), interlace=1))
for d in sorted(os.listdir(corpus)):
    files = os.listdir(os.path.join(corpus, d))
    size = sum(os.path.getsize(os.path.join(corpus, d, f)) for f in files)
    print(f"{d}: {len(files)} seeds, {size} bytes")

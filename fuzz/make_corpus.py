#!/usr/bin/env python3
"""Makes the committed seed corpora in fuzz/corpus/ from our example levels and what kavroconv
makes of them. Usage: fuzz/make_corpus.py PATH_TO_KAVROCONV"""
import os, shutil, struct, subprocess, sys, tempfile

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
for d in sorted(os.listdir(corpus)):
    files = os.listdir(os.path.join(corpus, d))
    size = sum(os.path.getsize(os.path.join(corpus, d, f)) for f in files)
    print(f"{d}: {len(files)} seeds, {size} bytes")

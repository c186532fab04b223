#!/usr/bin/env python3
"""Writes a copy of a TrueType face with a tall line (ascent + descent of about 1.33 em, as Segoe UI
has) under another family name, for the window's tests: a label must fit the face's line in height.
  tall-face.py SOURCE.ttf TARGET.ttf OLD_NAME NEW_NAME   (names of the same length)
"""
import struct
import sys


def main():
    source, target, old, new = sys.argv[1:5]
    if len(old) != len(new):
        sys.exit("the names must have the same length")
    data = bytearray(open(source, "rb").read())
    count = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag.decode("latin-1")] = (offset, length)
    units = struct.unpack(">H", data[tables["head"][0] + 18:tables["head"][0] + 20])[0]
    # The line Windows gives a face: usWinAscent + usWinDescent of the OS/2 table.
    os2 = tables["OS/2"][0]
    struct.pack_into(">HH", data, os2 + 74, int(units * 1.07), int(units * 0.26))
    # Every name of the family, in one-byte and in UTF-16BE records, and the PostScript name.
    start, length = tables["name"]
    names = bytes(data[start:start + length])
    for a, b in ((old, new), (old.replace(" ", ""), new.replace(" ", ""))):
        names = names.replace(a.encode("latin-1"), b.encode("latin-1"))
        names = names.replace(a.encode("utf-16-be"), b.encode("utf-16-be"))
    data[start:start + length] = names
    open(target, "wb").write(data)


if __name__ == "__main__":
    main()

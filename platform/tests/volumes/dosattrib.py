#!/usr/bin/python3
"""Samba's own reading and writing of user.DOSATTRIB (python3-samba's NDR), for the tests.

  dosattrib.py show PATH            the attribute of PATH, decoded, as one JSON object
  dosattrib.py decode HEX           the same for a blob given in hex
  dosattrib.py pack FILE            a blob made by Samba's encoder from the JSON object in FILE
                                    ({"version": ..., fields}), in hex
"""
import json
import os
import sys

from samba.dcerpc import xattr
from samba.ndr import ndr_pack, ndr_unpack

CLASSES = {1: "DosInfo1", 2: "DosInfo2Old", 3: "DosInfo3", 4: "DosInfo4", 5: "DosInfo5", 0xFFFF: "DosInfoFFFFCompat"}


def decoded(blob):
    d = ndr_unpack(xattr.DOSATTRIB, blob)
    fields = {"attrib_hex": d.attrib_hex, "version": d.version}
    for name in dir(d.info):
        if not name.startswith("_"):
            fields[name] = getattr(d.info, name)
    return fields


def packed(spec):
    d = xattr.DOSATTRIB()
    d.attrib_hex = spec.pop("attrib_hex", "")
    d.version = spec.pop("version")
    info = getattr(xattr, CLASSES[d.version])()
    for name, value in spec.items():
        setattr(info, name, value)
    d.info = info
    return ndr_pack(d)


def main():
    mode, arg = sys.argv[1], sys.argv[2]
    if mode == "show":
        print(json.dumps(decoded(os.getxattr(arg, "user.DOSATTRIB", follow_symlinks=False))))
    elif mode == "decode":
        print(json.dumps(decoded(bytes.fromhex(arg))))
    elif mode == "pack":
        with open(arg) as f:
            print(packed(json.load(f)).hex())
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()

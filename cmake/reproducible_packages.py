"""Takes out of a package that cpack made what comes from the machine that made
it rather than from the commit, so that two builds give the same bytes:

- a .zip lists its members in the order the file system kept them, with the
  builder's user and group ids and times in its local time zone: it is written
  again in name order, without ids, with times in UTC (the commit's, where
  SOURCE_DATE_EPOCH gives it);
- a .deb's Installed-Size counts each folder by the size its file system gives
  it (4 KiB on ext4, less on tmpfs): it is counted again as dpkg-gencontrol
  does, a file by its size in KiB rounded up and anything else as 1.

    python3 reproducible_packages.py PACKAGE
"""

import gzip
import io
import os
import re
import sys
import tarfile
import time
import zipfile


def rewrite_zip(path):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    with zipfile.ZipFile(path) as old:
        members = sorted(((info, old.read(info)) for info in old.infolist()),
                         key=lambda member: member[0].filename)
    temporary = path + ".part"
    with zipfile.ZipFile(temporary, "w") as new:
        for info, data in members:
            stamp = time.gmtime(int(epoch))[:6] if epoch else info.date_time
            fresh = zipfile.ZipInfo(info.filename, stamp)
            fresh.create_system = 3  # Unix, so that the modes below are read
            fresh.external_attr = info.external_attr
            fresh.compress_type = zipfile.ZIP_DEFLATED if data else zipfile.ZIP_STORED
            new.writestr(fresh, data, compresslevel=9)
    os.replace(temporary, path)


def ar_members(blob):
    """[header, data] of each member of an ar archive, in order."""
    if not blob.startswith(b"!<arch>\n"):
        sys.exit("not an ar archive")
    members, offset = [], 8
    while offset < len(blob):
        header = blob[offset:offset + 60]
        size = int(header[48:58])
        members.append([header, blob[offset + 60:offset + 60 + size]])
        offset += 60 + size + size % 2
    return members


def rewrite_deb(path):
    with open(path, "rb") as deb:
        members = ar_members(deb.read())
    control_member, data_member = members[1], members[2]
    with tarfile.open(fileobj=io.BytesIO(data_member[1])) as data:
        size = sum((entry.size + 1023) // 1024 if entry.isfile() else 1 for entry in data)
    control_tar = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(control_member[1])) as old, \
            gzip.GzipFile(fileobj=control_tar, mode="wb", compresslevel=9, mtime=0) as packed, \
            tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as new:
        for entry in old:
            content = old.extractfile(entry).read()
            if entry.name == "./control":
                content = re.sub(rb"^Installed-Size: \d+$", b"Installed-Size: %d" % size,
                                 content, flags=re.M)
                entry.size = len(content)
            new.addfile(entry, io.BytesIO(content))
    control_member[1] = control_tar.getvalue()
    with open(path + ".part", "wb") as deb:
        deb.write(b"!<arch>\n")
        for header, content in members:
            deb.write(header[:48] + b"%-10d" % len(content) + header[58:])
            deb.write(content + b"\n" * (len(content) % 2))
    os.replace(path + ".part", path)


if __name__ == "__main__":
    package = sys.argv[1]
    if package.endswith(".zip"):
        rewrite_zip(package)
    elif package.endswith(".deb"):
        rewrite_deb(package)
    else:
        sys.exit("%s: neither a .zip nor a .deb" % package)

"""Writes a .zip again with its members in name order and nothing of the
machine that made it: no owner, and times in UTC, the commit's where
SOURCE_DATE_EPOCH gives it.

    python3 zip_in_name_order.py ARCHIVE.zip
"""

import os
import sys
import time
import zipfile


def main(path):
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


if __name__ == "__main__":
    main(sys.argv[1])

"""The Windows executables as the loader sees them: format, imports, entry.

Nothing runs before a program's entry and no C runtime is linked, so an
import, an entry or a constructor that the build let in by mistake would
break the programs on Windows without failing the build.
"""

import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

# Build folder variable, target triple, optional-header magic, symbol prefix.
BUILDS = [
    ("SIGSCAN_WIN32_BIN", "i686-w64-mingw32", "PE32", "_"),
    ("SIGSCAN_WIN64_BIN", "x86_64-w64-mingw32", "PE32+", ""),
]
PROGRAMS = [("sigtool.exe", "sigtool_main"), ("scanner.exe", "scan_main")]


def images():
    """(description, path, triple, magic, entry symbol) for each executable."""
    for variable, triple, magic, prefix in BUILDS:
        for exe, entry in PROGRAMS:
            path = os.path.join(os.environ[variable], exe)
            yield "%s %s" % (triple, exe), path, triple, magic, prefix + entry


def tool(triple, name, *args):
    return subprocess.run([triple + "-" + name, *args], check=True, stdout=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, text=True).stdout


def manifest(path, triple):
    """The program's manifest, resource 1 of type 24, as windres prints it back."""
    resources = tool(triple, "windres", "-i", path, "-O", "rc")
    block = re.search(r"^1 24 .*?\nBEGIN\n(.*?)^END$", resources, re.M | re.S)
    if block is None:
        return None
    text = "".join(re.findall(r'^\s*"(.*)"$', block[1], re.M))
    return text.replace('""', '"').replace("\\n", "\n")


def header_field(headers, name):
    return re.search(r"^%s\s+(.*)$" % name, headers, re.M)[1].strip()


def symbols(path, triple):
    table = {}
    for line in tool(triple, "nm", path).splitlines():
        fields = line.split()
        if len(fields) == 3:
            table[fields[2]] = int(fields[0], 16)
    return table


class PeImageTest(unittest.TestCase):
    def test_format_and_console_subsystem(self):
        for name, path, triple, magic, _ in images():
            with self.subTest(name):
                headers = tool(triple, "objdump", "-p", path)
                self.assertEqual(header_field(headers, "Magic").split()[-1], "(%s)" % magic)
                self.assertIn("(Windows CUI)", header_field(headers, "Subsystem"))

    def test_imports_kernel32_alone(self):
        for name, path, triple, _, _ in images():
            with self.subTest(name):
                headers = tool(triple, "objdump", "-p", path)
                self.assertEqual(re.findall(r"DLL Name: (\S+)", headers), ["KERNEL32.dll"])

    def test_loader_enters_the_program_entry(self):
        for name, path, triple, _, entry in images():
            with self.subTest(name):
                headers = tool(triple, "objdump", "-p", path)
                address = int(header_field(headers, "ImageBase"), 16) + int(
                    header_field(headers, "AddressOfEntryPoint"), 16)
                self.assertEqual(address, symbols(path, triple)[entry])

    def test_no_constructors(self):
        # The linker frames the constructor list with a -1 and a null slot;
        # anything between them would never run.
        for name, path, triple, magic, _ in images():
            with self.subTest(name):
                table = symbols(path, triple)
                pointer = 8 if magic == "PE32+" else 4
                self.assertEqual(table["__DTOR_LIST__"] - table["__CTOR_LIST__"], 2 * pointer)

    def test_manifest_asks_for_utf8(self):
        # Without it the ANSI calls turn names outside the legacy code page
        # into '?', and such a file can be neither opened nor shown.
        setting = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage"
        for name, path, triple, _, _ in images():
            with self.subTest(name):
                text = manifest(path, triple)
                self.assertIsNotNone(text, "no manifest resource")
                root = ElementTree.fromstring(text.encode())
                self.assertEqual(root.tag, "{urn:schemas-microsoft-com:asm.v1}assembly")
                self.assertEqual([element.text for element in root.iter(setting)], ["UTF-8"])


if __name__ == "__main__":
    unittest.main()

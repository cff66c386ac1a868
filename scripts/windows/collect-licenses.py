#!/usr/bin/env python3
"""Writes the licence texts of the parts that only the Windows package ships into
licenses/, from the Debian copyright files of the packages they are built from:

  Qt-third-party-notices.txt   code bundled inside Qt6Core/Gui/Widgets.dll and the plugins
  mingw-w64-runtime.txt        the C runtime start-up code and libraries linked into every
                               program, and libwinpthread-1.dll
  GCC-runtime-GPL-3.0-with-exception.txt   libgcc_s_seh-1.dll, libstdc++-6.dll, libssp-0.dll

Run it after a change of those packages' versions and commit the results; the build
itself reads the files as they are.
  scripts/windows/collect-licenses.py [LICENSES_DIR]
"""
import fnmatch
import pathlib
import re
import sys

QT_COPYRIGHT = "/usr/share/doc/libqt6core6/copyright"
MINGW_COPYRIGHT = "/usr/share/doc/mingw-w64-common/copyright"
GCC_COPYRIGHT = "/usr/share/doc/gcc-mingw-w64-base/copyright"
GPL3 = "/usr/share/common-licenses/GPL-3"

# The third-party code inside the parts of Qt the Windows package ships, by the file
# patterns of Debian's copyright file; each with what in the package holds it and, where
# Debian names a choice of licences, the one it is used under here. Left out:
# code for other platforms (forkfd, xcb, wasm, android), the JPEG and GIF plugins (not
# shipped), Vulkan and OpenGL (not built) and the tools and tests.
QT_PARTS = [
    ("src/3rdparty/double-conversion/*", "Qt6Core.dll: number formatting and parsing"),
    ("src/3rdparty/easing/*", "Qt6Core.dll: easing curves"),
    ("src/3rdparty/md4/*", "Qt6Core.dll: QCryptographicHash"),
    ("src/3rdparty/pcre2/src/*", "Qt6Core.dll: QRegularExpression"),
    ("src/3rdparty/pcre2/src/sljit/*", "Qt6Core.dll: QRegularExpression"),
    ("src/3rdparty/rfc6234/*", "Qt6Core.dll: QCryptographicHash"),
    ("src/3rdparty/sha1/sha1.cpp", "Qt6Core.dll: QCryptographicHash", "LGPL-3"),
    ("src/3rdparty/sha3/*", "Qt6Core.dll: QCryptographicHash"),
    ("src/3rdparty/sha3/brg_endian.h", "Qt6Core.dll: QCryptographicHash"),
    ("src/3rdparty/tinycbor/*", "Qt6Core.dll: CBOR"),
    ("src/3rdparty/zlib/src/*", "Qt6Core.dll: compression"),
    ("src/corelib/text/qunicodetables.cpp", "Qt6Core.dll: Unicode and locale data"),
    ("src/3rdparty/freetype/*", "Qt6Gui.dll: font rendering", "FTL"),
    ("src/3rdparty/freetype/src/pcf/*", "Qt6Gui.dll: font rendering"),
    ("src/3rdparty/freetype/src/bdf/*", "Qt6Gui.dll: font rendering"),
    ("src/3rdparty/harfbuzz-ng/*", "Qt6Gui.dll: text shaping"),
    ("src/3rdparty/harfbuzz-ng/src/hb-ucd.cc", "Qt6Gui.dll: text shaping"),
    ("src/3rdparty/icc/sRGB2014.icc", "Qt6Gui.dll: colour space"),
    ("src/3rdparty/libpng/*.c", "Qt6Gui.dll: PNG images"),
    ("src/3rdparty/md4c/*", "Qt6Gui.dll: Markdown text"),
    ("src/3rdparty/pixman/*", "Qt6Gui.dll: drawing"),
]

# The mingw-w64 parts linked into the programs: the C runtime library and winpthreads
# (not the headers, tools, profiling start-up code or tests).
# Texts that the package holds in files of their own.
TEXT_FILES = {"LGPL-3": "Qt-LGPL-3.0.txt"}
MINGW_PARTS = ["*", "mingw-w64-crt/*", "mingw-w64-libraries/winpthreads/*"]
MINGW_LEFT_OUT = ["mingw-w64-crt/profile/*", "mingw-w64-libraries/winpthreads/tests_pthread/*"]


def paragraphs(path):
    """The paragraphs of a machine-readable Debian copyright file as lists of
    (field, first line, continuation lines)."""
    result = []
    for block in re.split(r"\n\s*\n", pathlib.Path(path).read_text(encoding="utf-8")):
        fields = []
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and fields:
                fields[-1][2].append(line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name, value.strip(), []))
        if fields:
            result.append(fields)
    return result


def field(paragraph, name):
    for key, first, rest in paragraph:
        if key == name:
            return first, rest
    return None, []


def unfold(lines):
    """Continuation lines of a field back into plain text."""
    out = []
    for line in lines:
        line = line[1:] if line.startswith(" ") else line.lstrip("\t")
        out.append("" if line.strip() == "." else line.rstrip())
    return "\n".join(out).strip("\n")


def licence_names(expression):
    return [name for name in re.split(r"\s+(?:or|and)\s+", expression) if name]


class Copyright:
    def __init__(self, path):
        self.path = path
        self.texts = {}
        self.files = []
        for p in paragraphs(path):
            licence, text = field(p, "License")
            if licence is None:
                continue
            if field(p, "Files")[0] is None:
                self.texts[licence] = unfold(text)
                continue
            first, rest = field(p, "Files")
            patterns = [first] + [line.strip() for line in rest]
            holders_first, holders_rest = field(p, "Copyright")
            holders = [holders_first] + [line.strip() for line in holders_rest]
            self.files.append((patterns, [h for h in holders if h], licence, unfold(text)))
            if text:
                self.texts.setdefault(licence, unfold(text))

    def stanza(self, pattern):
        for patterns, holders, licence, text in self.files:
            if pattern in patterns:
                return patterns, holders, licence, text
        sys.exit(f"collect-licenses: no paragraph for {pattern} in {self.path}")

    def text(self, name, inline):
        if inline:
            return inline
        if name in self.texts:
            return self.texts[name]
        common = pathlib.Path("/usr/share/common-licenses") / name
        if common.exists():
            return common.read_text(encoding="utf-8").strip("\n")
        sys.exit(f"collect-licenses: no text for the licence {name} in {self.path}")


def render(title, introduction, entries, copyright_file):
    """entries: (heading, holders, licence expression, text given with the paragraph,
    the licence chosen from the expression or None)."""
    out = [title, "=" * len(title), "", introduction, ""]
    needed = []
    for heading, holders, licence, inline, chosen in entries:
        out.append(heading)
        out.extend("    Copyright: " + h if i == 0 else "               " + h for i, h in enumerate(holders))
        if chosen and chosen in TEXT_FILES:
            out.append(f"    License: {licence}; used here under {chosen} (the text is in {TEXT_FILES[chosen]})")
        elif chosen:
            out.append(f"    License: {licence}; used here under {chosen}")
        else:
            out.append("    License: " + licence)
        if inline:
            out.extend("        " + line if line else "" for line in inline.splitlines())
        else:
            names = [chosen] if chosen else licence_names(licence)
            needed.extend(n for n in names if n not in needed and n not in TEXT_FILES)
        out.append("")
    for name in needed:
        heading = f"License: {name}"
        text = copyright_file.text(name, "")
        if "/usr/share/common-licenses" in text:
            sys.exit(f"collect-licenses: {name} in {copyright_file.path} points to a file the package lacks")
        out.extend([heading, "-" * len(heading), text, ""])
    return "\n".join(out).rstrip("\n") + "\n"


def qt_notices():
    qt = Copyright(QT_COPYRIGHT)
    entries = []
    for pattern, where, *chosen in QT_PARTS:
        patterns, holders, licence, inline = qt.stanza(pattern)
        files = ", ".join(p for p in patterns if p.startswith("src/"))
        entries.append((f"{files} ({where})", holders, licence, inline, chosen[0] if chosen else None))
    return render(
        "Third-party code inside Qt, as shipped with the Windows package",
        "Qt itself is under the GNU LGPL version 3 (Qt-LGPL-3.0.txt). Qt6Core.dll, Qt6Gui.dll,\n"
        "Qt6Widgets.dll and the plugins platforms/qwindows.dll and styles/qwindowsvistastyle.dll\n"
        "also hold the code below, each part under its own licence. Gathered from Debian's\n"
        f"copyright file of qt6-base ({QT_COPYRIGHT}), from whose source package the\n"
        "libraries are built; where a part may be used under a choice of licences, all are named.",
        entries, qt)


def mingw_runtime():
    mingw = Copyright(MINGW_COPYRIGHT)
    entries = []
    for patterns, holders, licence, inline in mingw.files:
        if not any(fnmatch.fnmatch(p, part) for p in patterns for part in MINGW_PARTS):
            continue
        if patterns != ["*"] and not any(p.startswith(("mingw-w64-crt/", "mingw-w64-libraries/winpthreads/"))
                                         for p in patterns):
            continue
        if all(any(fnmatch.fnmatch(p, out) for out in MINGW_LEFT_OUT) for p in patterns):
            continue
        heading = "Files: " + ", ".join(patterns[:4]) + (" and others" if len(patterns) > 4 else "")
        entries.append((heading, holders, licence, inline, None))
    return render(
        "mingw-w64 runtime",
        "The Windows programs are built with mingw-w64: its C runtime start-up code and libraries\n"
        "are linked into every program, and its POSIX threads library ships as\n"
        "libwinpthread-1.dll. Gathered from Debian's copyright file of mingw-w64\n"
        f"({MINGW_COPYRIGHT}).",
        entries, mingw)


def gcc_runtime():
    text = pathlib.Path(GCC_COPYRIGHT).read_text(encoding="utf-8")
    # The paragraph that names the runtime libraries, and its indented list.
    listing = re.search(r"The following runtime libraries are licensed[^\n]*(?:\n[^\n]+)*\n\n(?: [^\n]*\n)+", text)
    exception = re.search(r"GCC RUNTIME LIBRARY EXCEPTION\n.*?No Weakening of GCC Copyleft\..*?(?=\n\n\n)",
                          text, re.S)
    if not listing or not exception:
        sys.exit(f"collect-licenses: the runtime exception was not found in {GCC_COPYRIGHT}")
    title = "GCC runtime libraries"
    return "\n".join([
        title, "=" * len(title), "",
        "libgcc_s_seh-1.dll, libstdc++-6.dll and libssp-0.dll come from GCC (the mingw-w64\n"
        "cross compiler). From Debian's copyright file of gcc-mingw-w64\n"
        f"({GCC_COPYRIGHT}):", "",
        listing.group(0).strip(), "",
        exception.group(0).strip(), "", "",
        pathlib.Path(GPL3).read_text(encoding="utf-8").strip("\n"), ""])


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "licenses")
    for name, content in [("Qt-third-party-notices.txt", qt_notices()), ("mingw-w64-runtime.txt", mingw_runtime()),
                          ("GCC-runtime-GPL-3.0-with-exception.txt", gcc_runtime())]:
        (folder / name).write_text(content, encoding="utf-8")
        print(f"{folder / name}: {len(content.splitlines())} lines")


if __name__ == "__main__":
    main()

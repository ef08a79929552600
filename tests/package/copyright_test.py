"""debian/copyright against licensecheck over the whole source tree: every
holder licensecheck finds in a file is named in the Copyright field of the
stanza that covers the file (the last whose Files pattern matches), and the
licence it finds is that stanza's. Skipped (77) without licensecheck.
Argument: the source directory."""
import fnmatch
import os
import re
import shutil
import subprocess
import sys

source = sys.argv[1]
if not shutil.which("licensecheck"):
    print("skipped: no licensecheck")
    sys.exit(77)

# licensecheck's names for the licences debian/copyright names otherwise.
SAME_LICENCE = {"MIT License": {"Expat", "X11-ncurses"}}


def stanzas():
    with open(os.path.join(source, "debian/copyright")) as f:
        paragraphs = f.read().split("\n\n")
    out = []
    for paragraph in paragraphs:
        fields, name = {}, None
        for line in paragraph.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        if "Files" in fields:
            out.append((fields["Files"].split(), fields.get("Copyright", ""), fields["License"].split("\n")[0]))
    return out


def tree_files():
    skip = re.compile(r"^(\.git|build|obj-[^/]*|debian/\.debhelper|debian/tmp)(/|$)")
    for root, dirs, files in os.walk(source):
        rel = os.path.relpath(root, source)
        dirs[:] = [d for d in dirs if not skip.match(os.path.normpath(os.path.join(rel, d)))]
        for name in files:
            path = os.path.normpath(os.path.join(rel, name))
            if not os.path.islink(os.path.join(source, path)):
                yield path


def is_text(path):
    """Not an image or other binary file, in which licensecheck reads noise."""
    with open(os.path.join(source, path), "rb") as f:
        return b"\0" not in f.read(8192)


def letters(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def holder(found):
    """The holder's name in one of licensecheck's copyright lines: the years,
    addresses and remarks after it left out."""
    name = re.sub(r"^[\s\d,\-\[]*", "", found)
    name = re.split(r"\]\(| \(| <|;|\. |\.$", name)[0]
    return name.strip(" .\"[]")


covering = stanzas()
# Not debian/copyright itself, nor this test, which licensecheck reads as
# statements of their own, nor npm's lock files, whose licences are those
# of the packages they pin.
itself = {"debian/copyright", os.path.relpath(os.path.abspath(__file__), os.path.abspath(source))}
files = sorted(f for f in set(tree_files()) - itself if os.path.basename(f) != "package-lock.json" and is_text(f))
run = subprocess.run(["licensecheck", "--machine", "--copyright", "--check", ".*", "--lines", "0", *files],
                     cwd=source, capture_output=True, text=True, check=True)
faults = []
for line in run.stdout.splitlines():
    path, licence, copyright = line.split("\t")
    matching = [s for s in covering if any(fnmatch.fnmatchcase(path, p) for p in s[0])]
    if not matching:
        faults.append(f"{path}: no stanza covers it")
        continue
    _, named, stanza_licence = matching[-1]
    if licence not in ("UNKNOWN", stanza_licence) and stanza_licence not in SAME_LICENCE.get(licence, ()):
        faults.append(f"{path}: licensecheck finds {licence}, debian/copyright says {stanza_licence}")
    if copyright == "*No copyright*":
        continue
    for found in copyright.split(" / "):
        name = holder(found)
        if name and letters(name) not in letters(named):
            faults.append(f"{path}: holder {name!r} is not in its stanza's Copyright")
if faults:
    sys.exit("debian/copyright disagrees with licensecheck:\n" + "\n".join(faults))
print(f"debian/copyright agrees with licensecheck on {len(files)} files")

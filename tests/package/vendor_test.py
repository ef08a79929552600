"""The page's terminal carried in web/vendor/ is the release that
web/package-lock.json pins, package by package, each with its licence and
its source beside the built script (tools/update-xterm brings them)."""
import json
import os
import sys

web = os.path.join(sys.argv[1], "web")
with open(os.path.join(web, "package-lock.json")) as f:
    pinned = {name[len("node_modules/"):]: entry["version"]
              for name, entry in json.load(f)["packages"].items() if name}
carried = {}
for scope in os.listdir(os.path.join(web, "vendor")):
    for name in os.listdir(os.path.join(web, "vendor", scope)):
        package = os.path.join(web, "vendor", scope, name)
        with open(os.path.join(package, "package.json")) as f:
            carried[f"{scope}/{name}"] = json.load(f)["version"]
        for part in ("LICENSE", "src", "lib"):
            if not os.path.exists(os.path.join(package, part)):
                sys.exit(f"web/vendor/{scope}/{name} has no {part}")
if carried != pinned:
    sys.exit(f"web/vendor holds {carried}, package-lock.json pins {pinned}: run tools/update-xterm")
print("web/vendor holds", carried)

#!/usr/bin/env python3
"""zo-image plan without QEMU: the tree comes from a fixture (--dtb), the
image from the real loader and guests. The QEMU scenarios hold the plan to
the real boot line for line; here: the map accounts for every byte of RAM,
each ending has its status and its report, and every refusal is exit 1.

  plan.py ZO_IMAGE BIN_DIR DT_FIXTURE_DIR
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from harness import Checks

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LOAD = 0x4c000000          # inside the fixture's 256 MiB of RAM
RAM = (0x40000000, 0x4fffffff)


checks = Checks("plan")
check = checks.check


def build(zo_image, bindir, work, name, lines):
    manifest = os.path.join(work, name + ".manifest")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = os.path.join(work, name + ".efi")
    subprocess.run([zo_image, "build", "--loader", os.path.join(bindir, "bootstrap.efi"),
                    "--manifest", manifest, "-o", out], check=True)
    return out


def plan(zo_image, image, dtb, *args):
    # 256 MiB unless the case gives its own size: a machine option given
    # again counts, as in zo-run.
    p = subprocess.run([zo_image, "plan", image, "--dtb", dtb, "--mem", "256"] + list(args),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def first(r):
    return r["first"]


def last(r):
    return r["last"]


def check_map(name, j):
    """Used and free rows tile the RAM without gaps or overlaps; moved
    modules lie in RAM, page-aligned, inside the moved-modules regions or
    the binaries' own; the image's modules lie in the loader's image."""
    rows = j["regions"]
    tiles = sorted((first(r), last(r)) for r in rows if r["what"] in ("used", "free"))
    at = RAM[0]
    for b, e in tiles:
        check(b == at, f"{name}: map row at {b:#x}, want {at:#x} (gap or overlap)")
        at = max(at, e + 1)
    check(at == RAM[1] + 1, f"{name}: map ends at {at - 1:#x}")
    loader = next(r for r in rows if r["what"] == "loader")
    check(first(loader) == j["assumed"]["load_addr"], f"{name}: loader row at the load address")
    for m in j["modules"]:
        src, dst = m["in_image"], m["moved_to"]
        check(first(src) > last(loader), f"{name}: module {m['name']} in the image behind the loader")
        check(first(dst) % 4096 == 0 and RAM[0] <= first(dst) and last(dst) <= RAM[1],
              f"{name}: module {m['name']} moved to {dst['first']:#x}")
        check(last(dst) - first(dst) == last(src) - first(src), f"{name}: module {m['name']} keeps its size")


def check_svg(name, svg_path, j):
    """One shape per region of --json, each where its addresses put it on
    its RAM range's bar, drawn to one scale; every region in use, in the
    image or moved labelled with its name."""
    root = ET.parse(svg_path).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    rects = [r for r in root.iter(ns + "rect") if r.get("class") == "region"]
    shapes = sorted((r.get("data-what"), r.get("data-type"), r.get("data-name"),
                     int(r.get("data-first"), 16), int(r.get("data-last"), 16)) for r in rects)
    rows = sorted((r["what"], r["type"], r["name"], first(r), last(r)) for r in j["regions"])
    check(shapes == rows, f"{name}: SVG shapes {len(shapes)} against {len(rows)} regions")
    ram = next(r for r in rects if r.get("data-what") == "ram")
    x0, w0 = float(ram.get("x")), float(ram.get("width"))
    b0, e0 = int(ram.get("data-first"), 16), int(ram.get("data-last"), 16)
    scale = w0 / (e0 - b0 + 1)
    for r in rects:
        b, e = int(r.get("data-first"), 16), int(r.get("data-last"), 16)
        if b0 <= b and e <= e0:
            x, w = float(r.get("x")), float(r.get("width"))
            check(abs(x - (x0 + (b - b0) * scale)) < 0.02
                  and abs(w - max(1.0, (e - b + 1) * scale)) < 0.02,
                  f"{name}: {r.get('data-name')} drawn at {x}+{w}, not to scale")
    # Each region but RAM and free runs once more on a close-up bar.
    details = sorted((r.get("data-what"), r.get("data-name"), int(r.get("data-first"), 16),
                      int(r.get("data-last"), 16))
                     for r in root.iter(ns + "rect") if r.get("class") == "detail")
    check(details == sorted((w, n, b, e) for w, _, n, b, e in rows if w not in ("ram", "free")),
          f"{name}: close-ups {len(details)}")
    labels = " | ".join(t.text or "" for t in root.iter(ns + "text") if t.get("class") == "label")
    for r in j["regions"]:
        if r["what"] in ("used", "loader", "module", "moved"):
            check(r["name"] in labels, f"{name}: no label for {r['what']} {r['name']}")


# Stands in for zo-run while the plan has QEMU's tree written: says it is
# running, then waits for its end.
SLOW_ZO_RUN = """import os, sys, time
with open(os.environ["ZO_TEST_MARK"] + ".new", "w") as f:
    f.write(str(os.getpid()))
os.rename(os.environ["ZO_TEST_MARK"] + ".new", os.environ["ZO_TEST_MARK"])
time.sleep(60)
"""


def interrupted(zo_image, image, work):
    """A signal while zo-run writes the tree ends the plan as the signal
    does, after zo-run, and leaves no temporary folder behind."""
    bindir = os.path.join(work, "slow-bin")
    os.makedirs(bindir, exist_ok=True)
    shutil.copy(zo_image, os.path.join(bindir, "zo-image"))
    with open(os.path.join(bindir, "zo-run"), "w") as f:
        f.write(SLOW_ZO_RUN)
    for sig in (signal.SIGINT, signal.SIGTERM):
        tmp = os.path.join(work, f"tmp-{sig.name}")
        os.makedirs(tmp)
        mark = os.path.join(work, f"zo-run-{sig.name}.pid")
        p = subprocess.Popen([os.path.join(bindir, "zo-image"), "plan", image, "--mem", "256"],
                             env=dict(os.environ, TMPDIR=tmp, ZO_TEST_MARK=mark),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not os.path.exists(mark) and time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.01)
        check(os.path.exists(mark) and len(os.listdir(tmp)) == 1
              and os.listdir(tmp)[0].startswith("zo-plan-"),
              f"{sig.name}: the plan's folder while zo-run runs: {os.listdir(tmp)}")
        p.send_signal(sig)
        status = p.wait(timeout=30)
        with open(mark) as f:
            child = int(f.read())
        check(status == -sig, f"{sig.name}: the plan ended with {status}, {p.stderr.read()!r}")
        check(os.listdir(tmp) == [], f"{sig.name}: left behind {os.listdir(tmp)}")
        check(not os.path.exists(f"/proc/{child}"), f"{sig.name}: zo-run {child} still runs")


# What each used region becomes in the kernel's memory descriptors: type
# (2 kernel, 3 root pager, 14 handed to the root task, 15 the platform's),
# sub-type (of the root task's: 7 modules and records, 6 the video block,
# 0 the device tree) and flag (set on the root pager's and the root task's
# segments). The loader's own image and its module information are none.
DESCRIBED = {
    ".mbi_rt": (14, 7, 0), ".vbe": (14, 6, 0), ".Module": (14, 7, 0), ".dtb": (14, 0, 0),
    "zo-kernel.elf": (2, 0, 0), "zeltor.elf": (3, 0, 1), "roottask.elf": (14, 7, 1),
    ".memreserve": (15, 0, 0), ".fb": (15, 0, 0),
}


def descriptors(zo_image, bindir, work, dtb, tree_with, boots, rsv_all_ram):
    """The descriptor array read back from the kernel info page: the RAM
    first, in whole KiB blocks inside it; then each used region the kernel
    is told of, in every KiB block it touches, with its type, sub-type and
    flag; nothing for the loader's own memory."""
    # A reservation that starts and ends inside a KiB block.
    tree = tree_with("memreserve_unaligned", "/memreserve/ 0x44000123 0x1000;\n")
    status, out, err = plan(zo_image, boots, tree, "--load-addr", hex(LOAD), "--ramfb", "800x600",
                            "--json")
    check(status == 0, f"descriptors: status {status}: {err}")
    j = json.loads(out)
    got = [(d["type"], d["sub_type"], d["flag"], d["first"], d["last"]) for d in j["descriptors"]]
    check(all(d["type_name"] == {1: "RAM", 2: "kernel", 3: "zeltor", 14: "root", 15: "arch"}[d["type"]]
              for d in j["descriptors"]), f"descriptors: type names {j['descriptors']}")
    used = [r for r in j["regions"] if r["what"] == "used"]
    check({r["name"] for r in used} == set(DESCRIBED) | {".modinfo"},
          f"descriptors: the fixture's regions {sorted(r['name'] for r in used)}")
    want = [(1, 0, 0, RAM[0], RAM[1])]
    want += [DESCRIBED[r["name"]] + (first(r) & ~0x3ff, last(r) | 0x3ff)
             for r in used if r["name"] in DESCRIBED]
    check(got == want, "descriptors: the array", f"\n  got  {got}\n  want {want}")
    check((15, 0, 0, 0x44000000, 0x440013ff) in got,
          "descriptors: the reservation 0x44000123..0x44001122 in whole KiB blocks")

    # The text report: a section of its own after the map's bars. The
    # address in decimal plans the same boot.
    status, out, err = plan(zo_image, boots, tree, "--load-addr", hex(LOAD))
    check(plan(zo_image, boots, tree, "--load-addr", str(LOAD)) == (status, out, err),
          "descriptors: --load-addr in decimal plans as in hexadecimal")
    section = out.split("\nMemory descriptors (as the kernel reads them)\n", 1)
    check(len(section) == 2 and section[0].endswith("|\n") and section[1].startswith(
        "    #  type    sub  flag  first             last                    size\n"
        "    0  RAM       0     0  0000000040000000  000000004fffffff     256 MiB\n"),
          f"descriptors: the text section {section[-1][:300]!r}")
    check("  arch      0     0  0000000044000000  00000000440013ff       5 KiB\n" in out,
          "descriptors: the reservation's line")

    # RAM from "-mem=" that starts and ends inside a KiB block: its blocks
    # lie inside it.
    unaligned = build(zo_image, bindir, work, "ram_unaligned",
                      ["cmdline -mem=0xfff0000@0x40000200",
                       f"kernel {os.path.join(bindir, 'zo-kernel.elf')} ram",
                       f"zeltor {os.path.join(bindir, 'zeltor.elf')}",
                       f"roottask {os.path.join(bindir, 'roottask.elf')}"])
    status, out, err = plan(zo_image, unaligned, dtb, "--load-addr", hex(LOAD), "--json")
    d = json.loads(out)["descriptors"] if status == 0 else []
    check(d and (d[0]["type"], d[0]["first"], d[0]["last"]) == (1, 0x40000400, 0x4ffeffff)
          and all(x["type"] != 1 for x in d[1:]),
          f"descriptors: RAM 0x40000200..0x4fff01ff as whole blocks: {status} {d[:1]} {err}")

    # A boot that does not reach the kernel hands nothing over.
    status, out, err = plan(zo_image, boots, rsv_all_ram, "--load-addr", hex(LOAD), "--json")
    check(status == 2 and json.loads(out)["descriptors"] == [],
          f"descriptors: none after the failure path: {status}")


def main():
    zo_image, bindir, dtdir = (os.path.abspath(a) for a in sys.argv[1:4])
    dtb = os.path.join(dtdir, "virt_board.dtb")
    kernel = os.path.join(bindir, "zo-kernel.elf")
    with open(kernel, "rb") as f:
        entry = int.from_bytes(f.read(32)[24:32], "little")
    with tempfile.TemporaryDirectory(prefix="zo-plan-test-") as work:
        payload = os.path.join(work, "hello.txt")
        with open(payload, "w") as f:
            f.write("hello\n")
        guests = [f"zeltor {os.path.join(bindir, 'zeltor.elf')}",
                  f"roottask {os.path.join(bindir, 'roottask.elf')}", f"module {payload}"]
        boots = build(zo_image, bindir, work, "boots", [f"kernel {kernel} ram"] + guests)

        # A boot that reaches the kernel: the text report has its three parts.
        status, out, err = plan(zo_image, boots, dtb, "--load-addr", hex(LOAD))
        check(status == 0, f"boot: status {status}: {err}")
        check(out.startswith("\nZo Bootstrapper\n"), "boot: the log comes first")
        check("\n  Starting kernel zo-kernel.elf at 40200000\n\nMemory map\n" in out,
              "boot: the map follows the log's last line")
        check(f"the firmware loads the image at {LOAD:#x} (--load-addr)" in out,
              "boot: the assumed load address is named")
        check(f"Outcome: the loader enters the kernel at {entry:#x}" in out, "boot: the outcome")
        check(any(line.startswith("  .fdt") or line.startswith("  .dtb ") for line in out.splitlines()),
              "boot: a bar for the device tree")

        status, out, err = plan(zo_image, boots, dtb, "--load-addr", hex(LOAD), "--json")
        j = json.loads(out)
        check(j["outcome"] == {"kind": "kernel", "zo_run_status": 0, "console": True,
                               "kernel_entry": entry, "zeltor_entry": 0x40240000,
                               "roottask_entry": 0x40280000}, f"boot: outcome {j['outcome']}")
        check(j["log"][-1] == "  Starting kernel zo-kernel.elf at 40200000", "boot: JSON log")
        check_map("boot", j)
        check(any(r["name"] == ".dtb" and r["what"] == "used" for r in j["regions"]),
              "boot: the tree's copy is used memory")
        types = {r["type"] for r in j["regions"]}
        check({"Kern", "Zeltor", "Root", "Boot"} <= types and all(t == t.strip() for t in types),
              f"boot: region types without padding: {sorted(types)}")
        check(j["assumed"] == {"firmware": "edk2", "load_addr": LOAD, "load_addr_from": "option",
                               "tree": dtb, "tree_addr": 0x40000000, "ram": 256 << 20, "cpus": 1,
                               "el2": False, "ramfb": False, "ramfb_size": "", "smmu": False},
              f"boot: assumed {j['assumed']}")
        status, out, err = plan(zo_image, boots, dtb, "--load-addr", hex(LOAD), "--el2", "--cpus", "2",
                                "--ramfb", "800x600", "--smmu", "--firmware", "u-boot")
        check("Assumed: U-Boot firmware, 256 MiB of RAM, 2 CPUs at EL2 (virtualization on), "
              "a ramfb display at 800x600, an SMMU-v3; " in out, "assumed: every machine option named")
        kern = [line for line in out.splitlines() if "  used    Kern " in line]
        check(kern and all(line.endswith("(kernel segments)") for line in kern),
              f"boot: the kernel's rows carry their note: {kern}")

        # A copy of a record ahead of the loader's own (the unprocessed one,
        # as it stands in the loader), in the padding of the headers' page
        # (no-operation instructions outside every section, never run): the
        # plan takes the loader's record, as the loader does, and foretells
        # the same boot.
        info = json.loads(subprocess.run([zo_image, "info", "--json", boots], check=True,
                                         stdout=subprocess.PIPE).stdout)
        size = info["layout"]["image_info"]["size"]
        with open(os.path.join(bindir, "bootstrap.efi"), "rb") as f:
            loader = f.read()
        with open(boots, "rb") as f:
            image = bytearray(f.read())
        spare = 0x800
        nops = bytes.fromhex("1f2003d5") * (size // 4)
        check(spare + size < info["image_info"] and image[spare:spare + size] == nops,
              "second record: the headers' page is padded at the spare place")
        image[spare:spare + size] = loader[info["image_info"]:info["image_info"] + size]
        copied = os.path.join(work, "second_record.efi")
        with open(copied, "wb") as f:
            f.write(image)
        status, out, err = plan(zo_image, copied, dtb, "--load-addr", hex(LOAD), "--json")
        check(status == 0 and json.loads(out)["outcome"] == j["outcome"],
              f"second record: status {status}, {out[-300:]} {err}")

        # Without --load-addr the measured default is taken and said to be.
        status, out, err = plan(zo_image, boots, dtb, "--json")
        j = json.loads(out)
        check(status == 0 and j["assumed"]["load_addr_from"] == "default", "default load address")

        # A frame buffer: the resolution file's size, 2 MiB-aligned.
        status, out, err = plan(zo_image, boots, dtb, "--load-addr", hex(LOAD), "--ramfb", "800x600",
                                "--json")
        j = json.loads(out)
        fb = [r for r in j["regions"] if r["name"] == ".fb"]
        check("  ramfb: Resolution configured to 800x600." in j["log"], "ramfb: resolution")
        check(len(fb) == 1 and first(fb[0]) % 0x200000 == 0 and fb[0]["size"] == 0x200000,
              f"ramfb: frame buffer {fb}")
        check_map("ramfb", j)
        # The same plan as a picture.
        svg = os.path.join(work, "map.svg")
        status, out, err = plan(zo_image, boots, dtb, "--load-addr", hex(LOAD), "--ramfb", "800x600",
                                "--json", "--svg", svg)
        check(status == 0 and os.path.exists(svg), f"svg: status {status}: {err}")
        if status == 0:
            check_svg("svg", svg, json.loads(out))
        # The same display given as QEMU's own arguments.
        status, out, err = plan(zo_image, boots, dtb, "--load-addr", hex(LOAD), "--json", "--",
                                "-device", "ramfb", "-fw_cfg", "name=opt/org.vurk/fb_res,string=800x600")
        j = json.loads(out) if status == 0 else {"log": [], "assumed": {}}
        check("  ramfb: Resolution configured to 800x600." in j["log"]
              and j["assumed"].get("ramfb") is True, f"ramfb after --: {status} {err}")

        # How boots end: the status zo-run would give and what the plan says.
        # The kernel is meant for other nodes: none for node 0.
        no_kernel = build(zo_image, bindir, work, "no_kernel",
                          [f"kernel {kernel} ram", "attr nodes 1-3"] + guests)
        smmu = build(zo_image, bindir, work, "smmu",
                     [f"kernel {os.path.join(bindir, 'zo-kernel-smmu.elf')} ram"] + guests)
        hyp = build(zo_image, bindir, work, "hyp",
                    [f"kernel {os.path.join(bindir, 'zo-kernel-hyp.elf')} ram"] + guests)
        absent = build(zo_image, bindir, work, "absent",
                       ["cmdline -mem=256M@0x40000000 -mem=16M@0x100000000 -presetmem=0x5a",
                        f"kernel {kernel} ram"] + guests)
        quiet = build(zo_image, bindir, work, "quiet",
                      ["cmdline -noserial", f"kernel {os.path.join(bindir, 'zo-kernel-smmu.elf')}"]
                      + guests)
        no_room = build(zo_image, bindir, work, "no_room",
                        ["cmdline -modaddr 0xffff000", f"kernel {kernel} ram"] + guests)
        # RAM that covers the plan's own program, heap and libraries on the
        # host (the window is the first 256 MiB): nothing may be written there.
        over_host = build(zo_image, bindir, work, "over_host",
                          ["cmdline -mem=256M@0x40000000 -mem=0x7fe000000000@0x1000000000 "
                           "-presetmem=0x41", f"kernel {kernel} ram"] + guests)
        huge_tree = os.path.join(work, "huge_ram.dtb")
        with open(os.path.join(SOURCES, "tests", "fixtures", "dt", "virt_board.dts")) as f:
            dts = f.read().replace("reg = <0x0 0x40000000 0x0 0x10000000>;",
                                   "reg = <0x0 0x40000000 0x7fff 0x0>;")
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", huge_tree], input=dts.encode(),
                       check=True)
        preset = build(zo_image, bindir, work, "preset",
                       ["cmdline -presetmem=0x41", f"kernel {kernel} ram"] + guests)

        def tree_with(name, head="", body=""):
            """The board's fixture with HEAD before its root node and BODY
            at the end of it."""
            out = os.path.join(work, name + ".dtb")
            with open(os.path.join(SOURCES, "tests", "fixtures", "dt", "virt_board.dts")) as f:
                dts = f.read()
            at = dts.rindex("};")
            dts = dts[:at].replace("/ {", head + "/ {", 1) + body + "\n" + dts[at:]
            subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", out], input=dts.encode(),
                           check=True)
            return out
        all_ram = "0x40000000 0x10000000"
        rsv_all_ram = tree_with("memreserve_all_ram", f"/memreserve/ {all_ram};\n")
        node_all_ram = tree_with("reserved_all_ram", body=(
            "reserved-memory { #address-cells = <1>; #size-cells = <1>; ranges;"
            f" all@40000000 {{ reg = <{all_ram}>; }}; }};"))
        # Where the modules would go (0x41100000 and on).
        rsv_mod_addr = tree_with("memreserve_mod_addr", "/memreserve/ 0x41100000 0x100000;\n")
        no_ranges = tree_with("reserved_no_ranges", body=(
            "reserved-memory { #address-cells = <1>; #size-cells = <1>;"
            " fw@41100000 { reg = <0x41100000 0x100000>; }; };"))
        no_smmu_tree = os.path.join(dtdir, "virt_no_psci.dtb")
        endings = [
            ("no kernel", no_kernel, dtb, [], 2, "failure-path", "No kernel module available"),
            ("smmu in the tree", smmu, dtb, [], 0, "kernel", None),
            ("smmu not in the tree", smmu, no_smmu_tree, [], 2, "failure-path",
             "Error: Microkernel uses SMMU-v3 but QEMU missing '-M virt,iommu=smmuv3'"),
            ("EL2 kernel at EL1", hyp, dtb, [], 2, "failure-path",
             "Kernel requires EL2 (virtualization) but running in EL1."),
            ("EL2 kernel at EL2", hyp, dtb, ["--el2"], 0, "kernel", None),
            ("absent RAM preset", absent, dtb, [], 2, "data-abort", None),
            ("no room for the modules", no_room, dtb, [], 2, "failure-path",
             "fatal: could not find free RAM region for modules"),
            ("-mem= over the host's memory", over_host, dtb, [], 2, "data-abort", None),
            ("tree over the host's memory", preset, huge_tree, [], 2, "data-abort", None),
            ("failure without console", quiet, no_smmu_tree, [], 5, "failure-path", None),
            # A reservation over all RAM meets the tree's copy: the same
            # ending from the reservation block as from a node.
            ("/memreserve/ over all RAM", boots, rsv_all_ram, [], 2, "failure-path",
             "region overlap"),
            ("reserved-memory over all RAM", boots, node_all_ram, [], 2, "failure-path",
             "region overlap"),
        ]
        for name, image, tree, extra, want_status, kind, message in endings:
            status, out, err = plan(zo_image, image, tree, "--load-addr", hex(LOAD), "--json", *extra)
            check(status == want_status, f"{name}: status {status}, want {want_status}: {err}")
            if status not in (0, 2, 5):
                continue
            o = json.loads(out)["outcome"]
            check(o["kind"] == kind and o["zo_run_status"] == want_status, f"{name}: outcome {o}")
            if message:
                check(o.get("message") == message, f"{name}: message {o.get('message')!r}")
            if kind == "data-abort":
                want_fault = {"absent RAM preset": 0x100000000,
                              "-mem= over the host's memory": 0x1000000000}.get(name, 0x50000000)
                check(o["fault_address"] == want_fault, f"{name}: fault at {o['fault_address']:#x}")
            if want_status == 5:
                check(json.loads(out)["log"] == [], f"{name}: a silent boot prints nothing")

        # Reservations the modules must keep clear of: a reservation block
        # entry at the module address is reserved memory, and the modules
        # move above it; a reserved-memory child that cannot be translated
        # is not, and the plan's log says so as the boot's does.
        status, out, err = plan(zo_image, boots, rsv_mod_addr, "--load-addr", hex(LOAD), "--json")
        j = json.loads(out) if status == 0 else {"regions": []}
        rsv = [r for r in j["regions"] if r["name"] == ".memreserve"]
        moved = [m["moved_to"] for m in j.get("modules", []) if "moved_to" in m]
        check(status == 0 and len(rsv) == 1 and first(rsv[0]) == 0x41100000
              and last(rsv[0]) == 0x411fffff, f"/memreserve/ at the module address: {rsv} {err}")
        check(moved and all(first(m) > 0x411fffff for m in moved),
              f"/memreserve/ at the module address: modules moved {moved}")
        status, out, err = plan(zo_image, boots, no_ranges, "--load-addr", hex(LOAD), "--json")
        j = json.loads(out) if status == 0 else {"log": []}
        check("  WARNING: DT[fw@41100000]: reserved range 0x41100000 of size 0x100000 not taken: "
              "no \"ranges\" in reserved-memory." in j["log"], f"untranslated reservation: {err}")

        # Refusals: one line on standard error, exit 1, nothing planned.
        with open(boots, "rb") as f:
            data = bytearray(f.read())
        at = data.rindex(b"hello\n")
        data[at] ^= 1
        damaged = os.path.join(work, "damaged.efi")
        with open(damaged, "wb") as f:
            f.write(data)
        # --unverified plans it as the loader meets it.
        status, out, err = plan(zo_image, damaged, dtb, "--load-addr", hex(LOAD), "--unverified")
        check(status == 0, f"damaged image, --unverified: status {status}: {err}")
        # A firmware that does not start the image: zo-run's status 6, no log.
        status, out, err = plan(zo_image, boots, dtb, "--mem", "64", "--json")
        j = json.loads(out) if out else {}
        check(status == 6 and j.get("log") == [] and j["outcome"]["kind"] == "firmware-failure"
              and "EDK2 starts no image with 64 MiB of RAM" in j["outcome"]["message"],
              f"EDK2 with 64 MiB: {status} {out}")
        plain = os.path.join(work, "plain.txt")
        with open(plain, "w") as f:
            f.write("not an image\n")
        refusals = [
            ("no image", [zo_image, "plan"], "no image"),
            ("unknown option", [zo_image, "plan", boots, "--frobnicate"], "unknown option"),
            ("bad size", [zo_image, "plan", boots, "--mem", "lots"], "--mem"),
            ("bad cpus", [zo_image, "plan", boots, "--cpus", "0"], "--cpus"),
            ("not an image", [zo_image, "plan", plain, "--dtb", dtb], "not a boot image"),
            ("missing tree", [zo_image, "plan", boots, "--dtb", os.path.join(work, "none.dtb")],
             "none.dtb"),
            ("unaligned load", [zo_image, "plan", boots, "--dtb", dtb, "--load-addr", "0x4c000800"],
             "page-aligned"),
            # A leading zero would read as octal in C: refused, as in the
            # machine options.
            ("octal-looking load address", [zo_image, "plan", boots, "--dtb", dtb,
                                            "--load-addr", "011400000000"],
             "--load-addr wants an address: 0x and hexadecimal digits, or a decimal number "
             "without a leading zero"),
            ("load address not hexadecimal", [zo_image, "plan", boots, "--dtb", dtb,
                                              "--load-addr", "0x4c00g000"], "--load-addr wants"),
            ("load address without digits", [zo_image, "plan", boots, "--dtb", dtb,
                                              "--load-addr", "0x"], "--load-addr wants"),
            ("load outside RAM", [zo_image, "plan", boots, "--dtb", dtb, "--mem", "256",
                                  "--load-addr", "0x60000000"], "does not fit"),
            # The default place for 1 GiB lies beyond the tree's 256 MiB.
            ("default outside the tree's RAM", [zo_image, "plan", boots, "--dtb", dtb],
             "give --load-addr"),
            ("unmeasured machine", [zo_image, "plan", boots, "--dtb", dtb, "--mem", "64G",
                                    "--firmware", "u-boot"], "give --load-addr"),
            ("RAM size after --", [zo_image, "plan", boots, "--dtb", dtb, "--", "-m", "512"], "--mem"),
            ("resolution file after --", [zo_image, "plan", boots, "--dtb", dtb, "--", "-fw_cfg",
                                          "opt/org.vurk/fb_res,file=res.txt"], "--ramfb"),
            ("picture over the image", [zo_image, "plan", boots, "--dtb", dtb, "--mem", "256",
                                        "--svg", boots], "is the plan's input"),
            ("picture to a device", [zo_image, "plan", boots, "--dtb", dtb, "--mem", "256",
                                     "--svg", "/dev/null"], "not a regular file"),
            ("damaged image", [zo_image, "plan", damaged, "--dtb", dtb, "--mem", "256"],
             "module 3 does not match its checksum (zo-image verify refuses it"),
            # The plan reads its words as every zo-image command does: an
            # option once, a flag without a value.
            ("tree given twice", [zo_image, "plan", boots, "--dtb", dtb, "--dtb=" + dtb],
             "option '--dtb' given twice"),
            ("flag with a value", [zo_image, "plan", boots, "--json=yes"],
             "option '--json' takes no value"),
            ("tree without a value", [zo_image, "plan", boots, "--dtb"],
             "option '--dtb' needs a value"),
        ]
        for name, cmd, text in refusals:
            p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            err = p.stderr.decode(errors="replace")
            check(p.returncode == 1 and text in err and not p.stdout,
                  f"refusal {name}: status {p.returncode}, stderr {err!r}")

        checks.group("descriptors", descriptors, zo_image, bindir, work, dtb, tree_with, boots,
                     rsv_all_ram)
        checks.group("interrupted", interrupted, zo_image, boots, work)

    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())

"""QEMU's command line for a run."""


def qemu_command(args, fw, boot_disk, qmp_path, workdir, extra):
    machine = "virt"
    if args.el2:
        machine += ",virtualization=on"
    if args.smmu:
        machine += ",iommu=smmuv3"
    cmd = [args.qemu, "-M", machine, "-cpu", args.cpu, "-m", args.mem, "-smp", str(args.cpus)]
    cmd += fw.qemu_args(workdir)
    cmd += ["-drive", f"file={boot_disk},format=raw,if=virtio",
            "-net", "none", "-display", "none", "-monitor", "none",
            "-serial", "stdio", "-no-reboot", "-no-shutdown",
            "-qmp", f"unix:{qmp_path},server=on,wait=off"]
    if args.ramfb is not None:
        cmd += ["-device", "ramfb"]
        if args.ramfb:
            cmd += ["-fw_cfg", f"name=opt/org.vurk/fb_res,string={args.ramfb}"]
    if args.gdb is not None:
        cmd += ["-gdb", f"tcp:127.0.0.1:{args.gdb}", "-S"]
    return cmd + extra

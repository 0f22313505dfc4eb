#!/usr/bin/env python3
"""libm8 as a user builds against it: installed into a temporary prefix
(the library's component and the -dev one, each with exactly its files),
the README's example compiled as C99 with the flags of the installed m8.pc
and run on a PCX (the texture pcximport writes, the levels listed), m8.h
compiled as C++, and the same example built by CMake through
find_package(m8). The example in README.md is libm8/example.c verbatim.

    consumers_test.py --build DIR --source DIR --cmake CMAKE --cc CC
                      [--cflags FLAGS] [--emulator PROGRAM] --pcximport PATH
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def installed_files(prefix):
    found = []
    for folder, _, names in os.walk(prefix):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), prefix))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cflags", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--pcximport", required=True)
    options = parser.parse_args()
    failures = []

    example = os.path.join(options.source, "libm8", "example.c")
    with open(example) as f:
        example_text = f.read()
    with open(os.path.join(options.source, "README.md")) as f:
        readme = f.read()
    block = re.search(r"<!-- libm8/example\.c -->\n```c\n(.*?)```\n", readme, re.S)
    if not block or block.group(1) != example_text:
        failures.append("README.md does not hold libm8/example.c verbatim after <!-- libm8/example.c -->")

    cflags = shlex.split(options.cflags)
    emulator = [options.emulator] if options.emulator else []
    with tempfile.TemporaryDirectory(prefix="libm8-consumers-") as scratch:
        # Each component on its own: what each package would carry.
        components = {}
        for component in ("libm8", "libm8-dev"):
            prefix = os.path.join(scratch, component)
            run([options.cmake, "--install", options.build, "--prefix", prefix, "--component", component])
            components[component] = installed_files(prefix)
        library = components["libm8"]
        library_files = (r"lib(/[^/]+)?/libm8\.so\.1(\.\d+\.\d+)?", r"share/doc/libm8-1/(copyright|changelog(\.gz)?)")
        if not any(re.search(r"libm8\.so\.1", f) for f in library) or \
                not all(any(re.fullmatch(p, f) for p in library_files) for f in library):
            failures.append(f"the libm8 component carries more than the library and its documents: {library}")
        dev = components["libm8-dev"]
        for wanted in (r"include/m8\.h", r"lib(/[^/]+)?/libm8\.so", r"lib(/[^/]+)?/pkgconfig/m8\.pc",
                       r"lib(/[^/]+)?/cmake/m8/m8Config\.cmake", r"lib(/[^/]+)?/cmake/m8/m8ConfigVersion\.cmake",
                       r"share/man/man3/m8\.3(\.gz)?"):
            if not any(re.fullmatch(wanted, f) for f in dev):
                failures.append(f"the libm8-dev component lacks {wanted}: {dev}")
        if any(re.search(r"\.so\.1", f) for f in dev):
            failures.append(f"the libm8-dev component carries the library itself: {dev}")

        prefix = os.path.join(scratch, "usr")
        for component in ("libm8", "libm8-dev"):
            run([options.cmake, "--install", options.build, "--prefix", prefix, "--component", component])
        pc_dirs = [os.path.dirname(os.path.join(prefix, f)) for f in installed_files(prefix) if f.endswith("m8.pc")]
        env = dict(os.environ, PKG_CONFIG_PATH=pc_dirs[0])
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "m8"], env=env))
        version = run(["pkg-config", "--modversion", "m8"], env=env).strip()
        libdir = run(["pkg-config", "--variable=libdir", "m8"], env=env).strip()

        program = os.path.join(scratch, "example")
        run([options.cc, *cflags, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", example, *flags,
             "-o", program])
        cxx = os.path.join(scratch, "header.cpp")
        with open(cxx, "w") as f:
            f.write('#include <m8.h>\nint main() { return m8_status_text(M8_OK) && m8_version() ? 0 : 1; }\n')
        cxx_compiler = re.sub(r"gcc(-[\d.]+)?$", r"g++\1", options.cc) if "gcc" in options.cc else "c++"
        run([cxx_compiler, *cflags, "-std=c++11", "-Wall", "-Wextra", "-Werror", cxx, *flags,
             "-o", os.path.join(scratch, "header")])
        run([*emulator, os.path.join(scratch, "header")], env=dict(os.environ, LD_LIBRARY_PATH=libdir))

        work = os.path.join(scratch, "work")
        os.mkdir(work)
        shutil.copy(os.path.join(options.source, "samples", "letter.pcx"), work)
        run([*emulator, options.pcximport, "letter.pcx"], cwd=work)
        expected_text = (f'out.m8: texture "letter", libm8 {version}\n' +
                         "".join(f"  level {k}: {64 >> k} x {64 >> k}\n" for k in range(7)))

        def check_example(binary, label):
            out = run([*emulator, binary, "letter.pcx", "out.m8"], cwd=work,
                      env=dict(os.environ, LD_LIBRARY_PATH=libdir))
            if out != expected_text:
                failures.append(f"{label} printed:\n{out}instead of:\n{expected_text}")
            with open(os.path.join(work, "out.m8"), "rb") as a, open(os.path.join(work, "letter.m8"), "rb") as b:
                if a.read() != b.read():
                    failures.append(f"{label} wrote other bytes than pcximport")
            os.remove(os.path.join(work, "out.m8"))

        check_example(program, "the example built with pkg-config")

        consumer = os.path.join(scratch, "consumer")
        os.mkdir(consumer)
        shutil.copy(example, consumer)
        with open(os.path.join(consumer, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\nproject(consumer C)\n"
                    f"find_package(m8 {version} REQUIRED)\n"
                    "add_executable(example example.c)\n"
                    "set_property(TARGET example PROPERTY C_STANDARD 99)\n"
                    "target_link_libraries(example PRIVATE m8::m8)\n")
        built = os.path.join(scratch, "consumer-build")
        run([options.cmake, "-S", consumer, "-B", built, f"-DCMAKE_PREFIX_PATH={prefix}",
             f"-DCMAKE_C_COMPILER={options.cc}", f"-DCMAKE_C_FLAGS={options.cflags}"])
        run([options.cmake, "--build", built])
        check_example(os.path.join(built, "example"), "the example built with find_package(m8)")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

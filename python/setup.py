"""Builds the wheel of the kelp module: the extension kelp._kelp comes from CMake.

With KELP_BUILD_DIR naming a configured build directory of the project (the
release build, which builds the module too), the extension is brought up to
date there and taken from it, so nothing is compiled twice. Without it, a
build directory of its own (build/python-wheel) is configured with only the
library and the module; a compiler launcher such as ccache in
CMAKE_CXX_COMPILER_LAUNCHER is passed on.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = os.environ.get("KELP_BUILD_DIR")
        if build_dir:
            build = Path(build_dir).resolve()
        else:
            build = SOURCE / "build" / "python-wheel"
            configure = [
                "cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=Release", "-DKELP_BUILD_PYTHON=ON",
                "-DKELP_BUILD_TOOLS=OFF", "-DKELP_BUILD_TESTS=OFF",
                "-DKELP_BUILD_EXAMPLES=OFF", "-DKELP_INSTALL=OFF",
                f"-DPython_EXECUTABLE={sys.executable}",
            ]
            launcher = os.environ.get("CMAKE_CXX_COMPILER_LAUNCHER")
            if launcher:
                configure.append(f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}")
            subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "kelp_python"], check=True)
        built = sorted((build / "python" / "kelp").glob("_kelp.*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one kelp extension in {build}/python/kelp, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[CMakeExtension("kelp._kelp")], cmdclass={"build_ext": CMakeBuild})

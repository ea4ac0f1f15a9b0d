"""Builds the package with its protobuf and gRPC stubs, generated at install
from the bridge's two schema files by protoc and gRPC's Python plugin
(Debian: protobuf-compiler, protobuf-compiler-grpc) into the build directory,
never into the source tree. The metadata is in pyproject.toml."""

import os
import shutil
import subprocess
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
# The schema files: beside a source checkout, or where JDBC_BRIDGE_SCHEMA_DIR says.
SCHEMA_DIR = os.environ.get("JDBC_BRIDGE_SCHEMA_DIR",
                            os.path.join(HERE, "..", "..", "src", "Tools", "ZIR", "IZAD", "api"))
SCHEMAS = ("data-block.proto", "jdbc-bridge.proto")


def generate_stubs(package_dir):
    """Writes jdbc_bridge/_proto/ under ``package_dir``'s parent. The schema
    files are compiled from a copy under the package's folder names, so the
    modules import each other as jdbc_bridge._proto.<module>."""
    plugin = shutil.which("grpc_python_plugin")
    protoc = shutil.which("protoc")
    if plugin is None or protoc is None:
        raise RuntimeError("protoc and grpc_python_plugin are needed to build jdbc_bridge's stubs")
    out_root = os.path.dirname(package_dir)
    with tempfile.TemporaryDirectory() as staging:
        staged = os.path.join(staging, "jdbc_bridge", "_proto")
        os.makedirs(staged)
        for name in SCHEMAS:
            shutil.copy(os.path.join(SCHEMA_DIR, name), staged)
        os.makedirs(os.path.join(package_dir, "_proto"), exist_ok=True)
        subprocess.run([protoc, f"--proto_path={staging}", f"--python_out={out_root}",
                        os.path.join(staged, SCHEMAS[0])], check=True)
        subprocess.run([protoc, f"--proto_path={staging}", f"--python_out={out_root}", f"--grpc_out={out_root}",
                        f"--plugin=protoc-gen-grpc={plugin}", os.path.join(staged, SCHEMAS[1])], check=True)
    open(os.path.join(package_dir, "_proto", "__init__.py"), "a").close()


class BuildWithStubs(build_py):
    def run(self):
        super().run()
        generate_stubs(os.path.join(self.build_lib, "jdbc_bridge"))


setup(cmdclass={"build_py": BuildWithStubs})

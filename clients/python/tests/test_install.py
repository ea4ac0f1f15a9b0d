"""The package as Python's own tools install it: pip into a fresh virtual
environment, stubs generated at install, then a query through the installed
copy (not the build tree's)."""

import os
import shutil
import subprocess
import venv

SOURCE = os.environ.get("JDBC_BRIDGE_PYTHON_SOURCE", os.path.join(os.path.dirname(__file__), ".."))
SCHEMA_DIR = os.path.join(SOURCE, "..", "..", "src", "Tools", "ZIR", "IZAD", "api")

PROBE = """
import sys, jdbc_bridge
assert jdbc_bridge.__file__.startswith(sys.prefix), jdbc_bridge.__file__
with jdbc_bridge.connect(*sys.argv[1:5]) as conn:
    cur = conn.cursor()
    cur.execute("select ? + ?, ?", (40, 2, "x'y"))
    print(repr(cur.fetchall()))
"""


def test_pip_installs_the_package_into_a_venv(postgres_bridge, tmp_path):
    # A copy, so that the install leaves nothing in the source tree.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("_proto", "__pycache__", "tests", "build",
                                                                  "*.egg-info"))
    environment = tmp_path / "venv"
    # The system's grpcio and protobuf are the dependencies; nothing is downloaded.
    venv.EnvBuilder(system_site_packages=True, with_pip=True).create(environment)
    python = str(environment / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["JDBC_BRIDGE_SCHEMA_DIR"] = os.path.abspath(SCHEMA_DIR)
    subprocess.run([python, "-m", "pip", "install", "--no-deps", "--no-build-isolation", "--no-index", "-q",
                    str(source)], check=True, env=env, cwd=tmp_path)
    database = postgres_bridge.database
    result = subprocess.run([python, "-c", PROBE, postgres_bridge.socket, database["url"], database["user"],
                             database["password"]], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[(42, \"x'y\")]"
    installed = subprocess.run([python, "-m", "pip", "show", "-f", "jdbc-bridge"], capture_output=True, text=True,
                               env=env, check=True).stdout
    assert "Version: 0.1.0" in installed
    assert "jdbc_bridge/py.typed" in installed and "jdbc_bridge/_proto/jdbc_bridge_pb2_grpc.py" in installed

#!/usr/bin/python3
"""Rows/s of the Python client against an in-process JVM reader.

Reads `select * from <table>` in interleaved rounds with
  fetchall        jdbc_bridge cursor.fetchall() through a bridge process
  read_dataframe  jdbc_bridge.read_dataframe() through the same bridge
  jpype           the driver inside this Python process through JPype: one
                  getter call per cell, the values turned into Python objects
                  (only when Debian's python3-jpype is installed)
and prints the median, min and max rows/s of each and the ratios. Started by
bench/python_client.sh, which provides the database and the tables.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def start_bridge(executable, connector_jar, driver_jar, workdir):
    drivers = os.path.join(workdir, "drivers", "postgresql")
    os.makedirs(drivers)
    os.symlink(driver_jar, os.path.join(drivers, os.path.basename(driver_jar)))
    config = os.path.join(workdir, "bridge.conf")
    with open(config, "w") as file:
        file.write(f'logs.main.level = warn\njvm.jdbc.connector.jar = "{connector_jar}"\n'
                   f'jvm.jdbc.postgresql.path = "{drivers}"\n')
    socket = os.path.join(workdir, "bridge.sock")
    log = open(os.path.join(workdir, "bridge.log"), "wb")
    process = subprocess.Popen([executable, "--socket", socket, "--data-source-type", "postgresql",
                                "--config", config], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 60
    while not os.path.exists(socket):
        if process.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("bridge did not start; log in " + log.name)
        time.sleep(0.02)
    time.sleep(0.2)  # the socket exists a moment before the server listens
    return process, socket


def stop_bridge(process, socket):
    import grpc
    from google.protobuf import empty_pb2
    from jdbc_bridge._proto import jdbc_bridge_pb2_grpc as pb_grpc

    with grpc.insecure_channel("unix:" + socket) as channel:
        try:
            pb_grpc.JDBCBridgeStub(channel).shutdown(empty_pb2.Empty(), timeout=10)
        except grpc.RpcError:
            pass
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()


def run_fetchall(args, socket, sql):
    import jdbc_bridge

    with jdbc_bridge.connect(socket, args.url, args.user, args.password) as conn:
        start = time.perf_counter()
        cur = conn.cursor()
        cur.execute(sql)
        rows = len(cur.fetchall())
        return rows, time.perf_counter() - start


def run_dataframe(args, socket, sql):
    import jdbc_bridge

    with jdbc_bridge.connect(socket, args.url, args.user, args.password) as conn:
        start = time.perf_counter()
        rows = len(jdbc_bridge.read_dataframe(conn, sql))
        return rows, time.perf_counter() - start


class JPypeReader:
    """The way in-process tools read: the driver in this interpreter's JVM,
    a typed getter per cell, each value made a Python object."""

    def __init__(self, driver_jar):
        import jpype

        # Debian's JPype does not find its own support jar by itself.
        support_jar = "/usr/share/java/org.jpype.jar"
        classpath = [driver_jar] + ([support_jar] if os.path.exists(support_jar) else [])
        jpype.startJVM(classpath=classpath, convertStrings=False)
        self.jpype = jpype

    def __call__(self, args, socket, sql):
        DriverManager = self.jpype.JClass("java.sql.DriverManager")
        Types = self.jpype.JClass("java.sql.Types")
        Calendar = self.jpype.JClass("java.util.Calendar")
        TimeZone = self.jpype.JClass("java.util.TimeZone")

        utc = Calendar.getInstance(TimeZone.getTimeZone("UTC"))
        start = time.perf_counter()
        connection = DriverManager.getConnection(args.url, args.user, args.password)
        try:
            connection.setAutoCommit(False)  # else the driver buffers the whole result
            statement = connection.createStatement()
            statement.setFetchSize(20480)
            result = statement.executeQuery(sql)
            meta = result.getMetaData()
            count = meta.getColumnCount()
            getters = []
            for i in range(1, count + 1):
                kind = meta.getColumnType(i)
                if kind in (Types.SMALLINT, Types.INTEGER, Types.TINYINT):
                    getters.append(lambda r, i=i: int(r.getInt(i)))
                elif kind == Types.BIGINT:
                    getters.append(lambda r, i=i: int(r.getLong(i)))
                elif kind in (Types.DOUBLE, Types.FLOAT, Types.REAL, Types.NUMERIC, Types.DECIMAL):
                    getters.append(lambda r, i=i: float(r.getDouble(i)))
                elif kind == Types.DATE:
                    getters.append(lambda r, i=i: r.getDate(i, utc))
                elif kind in (Types.TIME, Types.TIMESTAMP):
                    getters.append(lambda r, i=i: r.getTimestamp(i, utc))
                else:
                    getters.append(lambda r, i=i: r.getString(i))
            rows = []
            while result.next():
                row = []
                for getter in getters:
                    value = getter(result)
                    row.append(None if result.wasNull() else (str(value) if not isinstance(value, (int, float))
                                                              else value))
                rows.append(tuple(row))
            return len(rows), time.perf_counter() - start
        finally:
            connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--connector-jar", required=True)
    parser.add_argument("--driver-jar", default="/usr/share/java/postgresql.jar")
    parser.add_argument("--url", default="jdbc:postgresql://127.0.0.1:55432/bridge")
    parser.add_argument("--user", default="bridge")
    parser.add_argument("--password", default="bridge-pw")
    parser.add_argument("--table", default="bench")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    readers = {"fetchall": run_fetchall, "read_dataframe": run_dataframe}
    try:
        readers["jpype"] = JPypeReader(args.driver_jar)
    except ImportError:
        print("python3-jpype is not installed: no in-process JVM reader to compare with", file=sys.stderr)

    sql = f"select * from {args.table}"
    workdir = tempfile.mkdtemp(prefix="bench-python-")
    process, socket = start_bridge(args.bridge, args.connector_jar, args.driver_jar, workdir)
    rates = {name: [] for name in readers}
    try:
        for round_number in range(1, args.rounds + 1):
            for name, reader in readers.items():
                rows, seconds = reader(args, socket, sql)
                rates[name].append(rows / seconds)
                print(f"round {round_number} {name}: rows={rows} seconds={seconds:.3f} rows/s={rows / seconds:,.0f}",
                      flush=True)
    finally:
        stop_bridge(process, socket)
        shutil.rmtree(workdir, ignore_errors=True)

    print(f"\n{args.table}, {args.rounds} rounds: rows/s median [min .. max]")
    for name, values in rates.items():
        print(f"  {name:15} {statistics.median(values):>12,.0f} [{min(values):,.0f} .. {max(values):,.0f}]")
    if "jpype" in rates:
        jpype = statistics.median(rates["jpype"])
        for name in ("fetchall", "read_dataframe"):
            print(f"  {name} / jpype: {statistics.median(rates[name]) / jpype:.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Rows/s of the Python client against an in-process JVM reader.

Reads `select * from <table>` in interleaved rounds with
  fetchall        jdbc_bridge cursor.fetchall() through a bridge process
  read_dataframe  jdbc_bridge.read_dataframe() through the same bridge
  jpype           the driver inside this Python process through JPype: one
                  getter call per cell, the values turned into Python objects
                  (only when Debian's python3-jpype is installed)
and, when Debian's python3-psycopg2 is installed, beside psycopg2 in the same
run:
  psycopg2_fetchall   psycopg2 cursor.fetchall() of the same query
  psycopg2_dataframe  pandas.read_sql over a psycopg2 connection
  select ?            the latency of `select ?` on a connection already open
                      (jdbc_bridge and psycopg2, BENCH_LATENCY_CALLS calls)
  executemany         10,000 rows inserted by one executemany (jdbc_bridge
                      and psycopg2) into a temporary table
and prints the median, min and max of each and the ratios; then the peak
memory of each read, each in a process of its own (--peak-of). Started by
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


def _psycopg2_connect(args):
    import psycopg2

    # The JDBC address's host, port and database.
    rest = args.url.split("//", 1)[1]
    host_port, database = rest.split("/", 1)
    host, port = host_port.split(":")
    return psycopg2.connect(host=host, port=int(port), dbname=database.split("?")[0], user=args.user,
                            password=args.password)


def run_psycopg2_fetchall(args, socket, sql):
    conn = _psycopg2_connect(args)
    try:
        start = time.perf_counter()
        cur = conn.cursor()
        cur.execute(sql)
        rows = len(cur.fetchall())
        return rows, time.perf_counter() - start
    finally:
        conn.close()


def run_psycopg2_dataframe(args, socket, sql):
    import warnings

    import pandas as pd

    conn = _psycopg2_connect(args)
    try:
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # pandas prefers SQLAlchemy; a DB-API connection is what is measured
            rows = len(pd.read_sql(sql, conn))
        return rows, time.perf_counter() - start
    finally:
        conn.close()


MANY_ROWS = 10_000


def bridge_latency(args, socket, calls):
    import jdbc_bridge

    with jdbc_bridge.connect(socket, args.url, args.user, args.password) as conn:
        cur = conn.cursor()
        cur.execute("select ?", (0,))
        cur.fetchall()
        start = time.perf_counter()
        for i in range(calls):
            cur.execute("select ?", (i,))
            cur.fetchall()
        return (time.perf_counter() - start) / calls


def psycopg2_latency(args, socket, calls):
    conn = _psycopg2_connect(args)
    try:
        cur = conn.cursor()
        start = time.perf_counter()
        for i in range(calls):
            cur.execute("select %s", (i,))
            cur.fetchall()
        conn.rollback()
        return (time.perf_counter() - start) / calls
    finally:
        conn.close()


def _many_rows():
    return [(i, f"name {i}", i * 0.5) for i in range(MANY_ROWS)]


def bridge_executemany(args, socket):
    import jdbc_bridge

    with jdbc_bridge.connect(socket, args.url, args.user, args.password) as conn:
        cur = conn.cursor()
        cur.execute("create temporary table bench_many (id int, name text, x float8)")
        rows = _many_rows()
        start = time.perf_counter()
        cur.executemany("insert into bench_many values (?, ?, ?)", rows)
        seconds = time.perf_counter() - start
        assert cur.rowcount == MANY_ROWS, cur.rowcount
        return seconds


def psycopg2_executemany(args, socket):
    conn = _psycopg2_connect(args)
    try:
        cur = conn.cursor()
        cur.execute("create temporary table bench_many (id int, name text, x float8)")
        rows = _many_rows()
        start = time.perf_counter()
        cur.executemany("insert into bench_many values (%s, %s, %s)", rows)
        conn.commit()
        return time.perf_counter() - start
    finally:
        conn.close()


def _status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_of(name, reader, args, socket, sql):
    """One read in this process, with its memory: the resident set after the
    imports every reader needs (the baseline) and the peak during the read.
    The peak is reset first, so that the imports' own peak does not count."""
    import grpc  # noqa: F401
    import numpy  # noqa: F401
    import pandas  # noqa: F401
    import psycopg2  # noqa: F401

    import jdbc_bridge  # noqa: F401

    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # resets VmHWM to the current resident set
    baseline = _status_kib("VmRSS")
    rows, _ = reader(args, socket, sql)
    peak = _status_kib("VmHWM")
    print(f"{name} rows={rows} baseline_kib={baseline} peak_kib={peak}", flush=True)


def measure_peaks(names, args, socket):
    """Peak memory of each read, in a fresh interpreter apiece."""
    peaks = {}
    for name in names:
        output = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--bridge", args.bridge, "--connector-jar", args.connector_jar,
             "--url", args.url, "--user", args.user, "--password", args.password, "--table", args.table,
             "--peak-of", name, "--socket", socket], check=True, capture_output=True, text=True).stdout
        fields = dict(item.split("=") for item in output.split()[1:])
        peaks[name] = (int(fields["baseline_kib"]), int(fields["peak_kib"]))
    return peaks


def _summary(label, values, unit, scale=1.0):
    return (f"  {label:22} {statistics.median(values) * scale:>12,.3f} {unit} "
            f"[{min(values) * scale:,.3f} .. {max(values) * scale:,.3f}]")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--connector-jar", required=True)
    parser.add_argument("--driver-jar", default="/usr/share/java/postgresql.jar")
    parser.add_argument("--url", required=True, help="the test server's address (its port: tests/fixtures/dbctl.sh port postgres)")
    parser.add_argument("--user", default="bridge")
    parser.add_argument("--password", default="bridge-pw")
    parser.add_argument("--table", default="bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--peak-of", help="one read of this name, with its peak memory, on the bridge at --socket")
    parser.add_argument("--socket")
    args = parser.parse_args()

    if args.peak_of:
        readers = {"fetchall": run_fetchall, "read_dataframe": run_dataframe,
                   "psycopg2_fetchall": run_psycopg2_fetchall, "psycopg2_dataframe": run_psycopg2_dataframe}
        peak_of(args.peak_of, readers[args.peak_of], args, args.socket, f"select * from {args.table}")
        return

    readers = {"fetchall": run_fetchall, "read_dataframe": run_dataframe}
    try:
        readers["jpype"] = JPypeReader(args.driver_jar)
    except ImportError:
        print("python3-jpype is not installed: no in-process JVM reader to compare with", file=sys.stderr)
    try:
        import psycopg2  # noqa: F401

        readers["psycopg2_fetchall"] = run_psycopg2_fetchall
        readers["psycopg2_dataframe"] = run_psycopg2_dataframe
        with_psycopg2 = True
    except ImportError:
        print("python3-psycopg2 is not installed: no psycopg2 to compare with", file=sys.stderr)
        with_psycopg2 = False
    latency_calls = int(os.environ.get("BENCH_LATENCY_CALLS", "2000"))
    latencies = {"jdbc_bridge": [], "psycopg2": []}
    many = {"jdbc_bridge": [], "psycopg2": []}

    sql = f"select * from {args.table}"
    workdir = tempfile.mkdtemp(prefix="bench-python-")
    process, socket = start_bridge(args.bridge, args.connector_jar, args.driver_jar, workdir)
    rates = {name: [] for name in readers}
    # CPU seconds of this process per read (connecting included): what the
    # Python side costs, steady when other work loads the machine, unlike the
    # wall time. The bridge's own work is in its process and not counted.
    cpu = {name: [] for name in readers}
    try:
        for round_number in range(1, args.rounds + 1):
            for name, reader in readers.items():
                cpu_start = time.process_time()
                rows, seconds = reader(args, socket, sql)
                cpu[name].append(time.process_time() - cpu_start)
                rates[name].append(rows / seconds)
                print(f"round {round_number} {name}: rows={rows} seconds={seconds:.3f} rows/s={rows / seconds:,.0f} "
                      f"cpu={cpu[name][-1]:.3f} s", flush=True)
            latencies["jdbc_bridge"].append(bridge_latency(args, socket, latency_calls))
            many["jdbc_bridge"].append(bridge_executemany(args, socket))
            if with_psycopg2:
                latencies["psycopg2"].append(psycopg2_latency(args, socket, latency_calls))
                many["psycopg2"].append(psycopg2_executemany(args, socket))
            print(f"round {round_number} select ?: " + ", ".join(
                f"{name} {values[-1] * 1e3:.3f} ms" for name, values in latencies.items() if values), flush=True)
            print(f"round {round_number} executemany of {MANY_ROWS}: " + ", ".join(
                f"{name} {values[-1]:.3f} s" for name, values in many.items() if values), flush=True)
        peaks = measure_peaks([name for name in readers if name != "jpype"], args, socket) if with_psycopg2 else {}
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
    if with_psycopg2:
        for ours, theirs in (("fetchall", "psycopg2_fetchall"), ("read_dataframe", "psycopg2_dataframe")):
            print(f"  {ours} / {theirs}: {statistics.median(rates[ours]) / statistics.median(rates[theirs]):.2f}")
    print(f"\n{args.table}, {args.rounds} rounds: CPU seconds of this process median [min .. max]")
    for name, values in cpu.items():
        print(_summary(name, values, "s"))
    if with_psycopg2:
        for ours, theirs in (("fetchall", "psycopg2_fetchall"), ("read_dataframe", "psycopg2_dataframe")):
            print(f"  {ours} / {theirs} by CPU (theirs over ours): "
                  f"{statistics.median(cpu[theirs]) / statistics.median(cpu[ours]):.2f}")
    if peaks:
        print(f"\n{args.table}, one read each in a process of its own: resident set in MiB "
              "(after the imports; peak during the read; peak above the baseline)")
        for name, (baseline, peak) in peaks.items():
            print(f"  {name:22} {baseline / 1024:>8.1f} {peak / 1024:>8.1f} {(peak - baseline) / 1024:>8.1f}")
        for ours, theirs in (("fetchall", "psycopg2_fetchall"), ("read_dataframe", "psycopg2_dataframe")):
            print(f"  {ours} / {theirs}, peak above the baseline: "
                  f"{(peaks[ours][1] - peaks[ours][0]) / (peaks[theirs][1] - peaks[theirs][0]):.2f}")
    print(f"\nselect ? on an open connection, {latency_calls} calls, {args.rounds} rounds: median [min .. max]")
    for name, values in latencies.items():
        if values:
            print(_summary(name, values, "ms per call", 1e3))
    print(f"\nexecutemany of {MANY_ROWS:,} rows, {args.rounds} rounds: median [min .. max]")
    for name, values in many.items():
        if values:
            print(_summary(name, values, "s"))
    if with_psycopg2:
        print(f"  select ? latency, jdbc_bridge / psycopg2: "
              f"{statistics.median(latencies['jdbc_bridge']) / statistics.median(latencies['psycopg2']):.1f}x")
        print(f"  executemany time, jdbc_bridge / psycopg2: "
              f"{statistics.median(many['jdbc_bridge']) / statistics.median(many['psycopg2']):.1f}x")


if __name__ == "__main__":
    main()

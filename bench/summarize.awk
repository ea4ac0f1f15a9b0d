# Table of figures and ratios from the result lines of bench/run.sh, one run
# per line as key=value pairs:
#   kind=<A|P|B|C|J|D|V|W|Q|K|U|R|S> table=<name> round=<n> rows=<n> seconds=<s> [startup=<s>
#   peak_rss_kib=<k> cpu_seconds=<s>]
# Medians with min and max over the rounds; ratios of the medians of rows/s.
# -v kinds="A P ..." names the columns of the table, in order (default: all).

function value(key,    i, pair) {
    for (i = 1; i <= NF; i++) {
        split($i, pair, "=")
        if (pair[1] == key) return pair[2]
    }
    return ""
}

# Sorts list[1..n] in place (mawk has no asort).
function sort_numbers(list, n,    i, j, t) {
    for (i = 2; i <= n; i++) {
        t = list[i]
        for (j = i - 1; j >= 1 && list[j] > t; j--) list[j + 1] = list[j]
        list[j + 1] = t
    }
}

# Median, minimum and maximum of the samples stored under `key`.
function stats(key,    n, i, list) {
    n = samples[key]
    if (n == 0) {
        median = ""; minimum = ""; maximum = ""
        return 0
    }
    for (i = 1; i <= n; i++) list[i] = sample[key, i]
    sort_numbers(list, n)
    median = n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    minimum = list[1]
    maximum = list[n]
    return n
}

# Kinds measured as time to one row, not as rows per second.
function timed_only(kind) {
    return kind == "R" || kind == "S"
}

function add(key, v) {
    samples[key]++
    sample[key, samples[key]] = v
}

function human(v) {
    if (v == "") return "-"
    if (v >= 1e6) return sprintf("%.2fM", v / 1e6)
    if (v >= 1e3) return sprintf("%.1fk", v / 1e3)
    return sprintf("%.0f", v)
}

function ratio_line(label, table, top, bottom, target,    a, b, r, verdict) {
    stats(table SUBSEP top); a = median
    stats(table SUBSEP bottom); b = median
    if (a == "" || b == "") return
    r = a / b
    verdict = ""
    if (target != "") verdict = r >= target ? "  (target >= " target ": met)" : "  (target >= " target ": NOT met)"
    printf "  %-8s %-5s %6.2f%s\n", table, label, r, verdict
}

/kind=/ {
    kind = value("kind")
    table = value("table")
    rows = value("rows")
    seconds = value("seconds")
    if (!(table in seen_table)) {
        seen_table[table] = 1
        tables[++table_count] = table
    }
    if (kind == "R" || kind == "S") {
        # One row, timed: these go to a section of their own.
        add("first_row" SUBSEP kind, seconds)
        next
    }
    if (seconds > 0) add(table SUBSEP kind, rows / seconds)
    row_count[table] = rows
    if (kind == "A") {
        add("startup", value("startup"))
        add(table SUBSEP "rss", value("peak_rss_kib") / 1024)
        add(table SUBSEP "cpu", value("cpu_seconds") * 1e6 / rows)
    }
    if ((kind == "V" || kind == "W") && value("client_cpu_seconds") != "") {
        add(table SUBSEP "client_cpu" SUBSEP kind, value("client_cpu_seconds") * 1e6 / rows)
    }
    if (kind == "P") {
        add(table SUBSEP "rss_p", value("peak_rss_kib") / 1024)
    }
}

END {
    kind_count = split(kinds == "" ? "A P B C J D V W Q K U R S" : kinds, kinds_list, " ")
    label["A"] = "A bridge"
    label["P"] = "P bridge per cell"
    label["B"] = "B JNI floor"
    label["C"] = "C connector loop"
    label["J"] = "J plain JDBC loop"
    label["D"] = "D psql \\copy"
    label["V"] = "V CLI csv"
    label["W"] = "W CLI jsonl"
    label["Q"] = "Q psql \\copy csv"
    label["K"] = "K CLI csv 1000/block bounded"
    label["U"] = "U CLI csv 1000/block unbounded"
    label["R"] = "R CLI 1 row, running bridge"
    label["S"] = "S CLI 1 row, private bridge"
    printf "Rows per second: median [min .. max] over the rounds\n"
    printf "  %-8s %9s", "table", "rows"
    for (k = 1; k <= kind_count; k++) if (!timed_only(kinds_list[k])) printf "  %-34s", label[kinds_list[k]]
    printf "\n"
    for (t = 1; t <= table_count; t++) {
        table = tables[t]
        printf "  %-8s %9d", table, row_count[table]
        for (k = 1; k <= kind_count; k++) {
            if (timed_only(kinds_list[k])) continue
            n = stats(table SUBSEP kinds_list[k])
            cell = n ? sprintf("%s [%s .. %s] n=%d", human(median), human(minimum), human(maximum), n) : "-"
            printf "  %-34s", cell
        }
        printf "\n"
    }
    printf "\nRatios of the medians (rows/s)\n"
    for (t = 1; t <= table_count; t++) {
        table = tables[t]
        ratio_line("A/J", table, "A", "J", 1.0)
        ratio_line("P/J", table, "P", "J", "")
        ratio_line("A/P", table, "A", "P", "")
        ratio_line("A/B", table, "A", "B", "")
        ratio_line("A/C", table, "A", "C", "")
        ratio_line("A/D", table, "A", "D", "")
        ratio_line("V/A", table, "V", "A", 0.9)
        ratio_line("W/A", table, "W", "A", 0.9)
        ratio_line("V/Q", table, "V", "Q", 0.5)
        ratio_line("W/Q", table, "W", "Q", "")
        ratio_line("K/U", table, "K", "U", "")
    }
    if (stats("first_row" SUBSEP "R")) {
        r = median
        printf "\nConnect to first row (select 1): on a running bridge median %.3f s [%.3f .. %.3f]", r, minimum, maximum
        if (stats("first_row" SUBSEP "S")) {
            printf "; with a private bridge median %.3f s [%.3f .. %.3f], %.1f times as long", median, minimum, maximum,
                   median / r
        }
        printf "\n"
    }
    printf "\nThe bridge (run A)\n"
    if (stats("startup")) {
        printf "  start-up to SERVING: median %.3f s [%.3f .. %.3f] n=%d  (target < 0.5 s: %s)\n", median, minimum,
               maximum, samples["startup"], median < 0.5 ? "met" : "NOT met"
    }
    for (t = 1; t <= table_count; t++) {
        table = tables[t]
        if (stats(table SUBSEP "rss")) {
            rss[table] = median
            printf "  peak RSS (VmHWM) after reading %-8s median %7.1f MiB [%.1f .. %.1f]  (target <= 300: %s)\n", table,
                   median, minimum, maximum, median <= 300 ? "met" : "NOT met"
        }
        if (stats(table SUBSEP "rss_p")) {
            printf "  peak RSS of run P after reading %-8s median %7.1f MiB [%.1f .. %.1f]\n", table, median, minimum, maximum
        }
        if (stats(table SUBSEP "cpu")) {
            printf "  CPU time per row, %-8s        median %7.3f us [%.3f .. %.3f] (all threads of the process)\n", table,
                   median, minimum, maximum
        }
    }
    if (("bench" in rss) && ("narrow" in rss)) {
        r = rss["narrow"] / rss["bench"]
        printf "  peak RSS narrow / bench: %.2f  (target <= 1.10: %s)\n", r, r <= 1.10 ? "met" : "NOT met"
    }
    header = 0
    for (t = 1; t <= table_count; t++) {
        table = tables[t]
        for (k = 1; k <= kind_count; k++) {
            if (!stats(table SUBSEP "client_cpu" SUBSEP kinds_list[k])) continue
            if (!header++) printf "\nThe CLI (runs V and W): its own CPU time, user and system, all threads\n"
            printf "  CPU time per row, %-8s %-12s median %7.3f us [%.3f .. %.3f]\n", table, label[kinds_list[k]],
                   median, minimum, maximum
        }
    }
}

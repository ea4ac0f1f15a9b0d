# Where the bridge's CPU time goes, from a perf profile of one fetch:
#   perf script --no-inline -F comm,tid,ip,sym,dso -i perf.data | awk -f perf_split.awk \
#       -v frequency=<perf -F> -v rows=<rows fetched>
#
# The fetch thread is the thread whose call chains read cells
# (read_dataset_cell or FetchTask::fetch_next); a writer thread, when full
# blocks are written on a thread of their own, is one whose chains write blocks
# (FetchTask::write_block_to_file) but never read; a converter thread, when
# batches become blocks on a thread of their own, is one whose chains build
# blocks from batches (append_batch) but neither read nor write. Samples are split by the innermost frame that is
# not the kernel's, and by the bridge's own frames on the chain:
#   file writing       chain passes through FetchTask::write_block_to_file
#   Java code          JIT-compiled or interpreted Java (the connector, the
#                      driver, the JDK); perf cannot unwind past such frames
#   JVM runtime        libjvm and the JDK's native libraries: JNI call
#                      transitions, string copies, GC barriers, class loading
#   binding (C++)      our side of the JNI calls: locks, environment checks,
#                      UTF-8 checks, string copies (chain passes through
#                      classes::JDBCBridgeConnector or classes::ConnectorRowReader)
#   block building     the rest under read_dataset_cell / FetchTask::fetch_next:
#                      adaptor dispatch, protobuf appends, date break-down
#   other              anything else on the fetch thread (query set-up, ...)
# The other threads are summed by name (JIT compilers, GC, gRPC). Samples in
# malloc and free are also listed by the innermost bridge or protobuf frame
# that called them. Each sample stands for 1/frequency seconds of CPU time.

function flush(    i, frame_dso, frame_sym, leaf_dso, leaf_sym, user_found, category, seen, key) {
    if (nframes == 0 && header == "") {
        return
    }
    samples[tid]++
    thread_name[tid] = comm
    leaf_dso = ""
    leaf_sym = ""
    for (i = 1; i <= nframes; i++) {
        if (dso[i] != "[kernel.kallsyms]") {
            leaf_dso = dso[i]
            leaf_sym = sym[i]
            break
        }
    }
    if (leaf_dso == "" && nframes > 0) {
        leaf_dso = dso[1]
        leaf_sym = sym[1]
    }
    has_fetch = 0
    has_read = 0
    has_write = 0
    has_convert = 0
    has_binding = 0
    for (i = 1; i <= nframes; i++) {
        if (index(sym[i], "FetchTask::") > 0) has_fetch = 1
        if (index(sym[i], "read_dataset_cell") > 0 || index(sym[i], "FetchTask::fetch_next") > 0) has_read = 1
        if (index(sym[i], "FetchTask::write_block_to_file") > 0) has_write = 1
        if (index(sym[i], "append_batch") > 0) has_convert = 1
        if (index(sym[i], "classes::JDBCBridgeConnector::") > 0) has_binding = 1
        if (index(sym[i], "classes::ConnectorRowReader::") > 0) has_binding = 1
    }
    if (has_read) {
        fetch_thread[tid] = 1
    } else if (has_write) {
        writer_thread[tid] = 1
    } else if (has_convert) {
        converter_thread[tid] = 1
    }
    if (has_write) {
        category = "file writing"
    } else if (leaf_dso ~ /perf-[0-9]+\.map$/ || leaf_dso == "[unknown]" || leaf_dso ~ /^\[JIT\]/) {
        category = "Java code"
    } else if (leaf_dso ~ /\/lib\/jvm\//) {
        category = "JVM runtime"
    } else if (has_binding) {
        category = "binding (C++)"
    } else if (has_fetch) {
        category = "block building"
    } else {
        category = "other"
    }
    count[tid, category]++
    self[tid, leaf_sym " [" short_dso(leaf_dso) "]"]++
    self_in_part[tid, category "|" leaf_sym " [" short_dso(leaf_dso) "]"]++
    if (leaf_sym ~ /^(_int_malloc|malloc|sysmalloc|malloc_consolidate|unlink_chunk.*|cfree.*|_int_free|free|__libc_free|operator new.*|operator delete.*)$/) {
        for (i = 1; i <= nframes; i++) {
            if (dso[i] ~ /(jdbc-bridge|libprotobuf[^\/]*)$/) {
                allocation[tid, leaf_sym " <- " sym[i]]++
                break
            }
        }
    }
    split("", seen)
    for (i = 1; i <= nframes; i++) {
        if (dso[i] ~ /jdbc-bridge$/ && !(sym[i] in seen)) {
            seen[sym[i]] = 1
            inclusive[tid, sym[i]]++
        }
    }
    nframes = 0
    header = ""
}

function short_dso(path,    parts, n) {
    n = split(path, parts, "/")
    return parts[n]
}

function shorten(text, width) {
    return length(text) > width ? substr(text, 1, width - 3) "..." : text
}

# Prints the `limit` largest entries of table[tid, key] summed over the fetch
# threads; with a prefix, only the keys that start with it, shown without it.
function print_top(title, table, limit, prefix,    key, parts, totals, n, i, j, best, names, values, t, name) {
    split("", totals)
    for (key in table) {
        split(key, parts, SUBSEP)
        name = parts[2]
        if (!(parts[1] in fetch_thread) || substr(name, 1, length(prefix)) != prefix) {
            continue
        }
        totals[substr(name, length(prefix) + 1)] += table[key]
    }
    n = 0
    for (key in totals) {
        n++
        names[n] = key
        values[n] = totals[key]
    }
    # Selection of the largest entries (mawk has no sort).
    printf "\n%s\n", title
    for (i = 1; i <= limit && i <= n; i++) {
        best = i
        for (j = i + 1; j <= n; j++) {
            if (values[j] > values[best]) best = j
        }
        t = names[i]; names[i] = names[best]; names[best] = t
        t = values[i]; values[i] = values[best]; values[best] = t
        printf "  %5.1f%%  %s\n", 100 * values[i] / fetch_samples, shorten(names[i], 150)
    }
}

BEGIN {
    if (frequency == "") frequency = 499
    header = ""
    nframes = 0
}

/^[^ \t]/ {
    flush()
    header = $0
    tid = $NF
    comm = $0
    sub(/[ \t]+[0-9]+[ \t]*$/, "", comm)
    next
}

/^[ \t]+[0-9a-f]+ / {
    line = $0
    sub(/^[ \t]+[0-9a-f]+ /, "", line)
    frame_dso = line
    sub(/^.* \(/, "", frame_dso)
    sub(/\)$/, "", frame_dso)
    frame_sym = line
    sub(/ \([^()]*\)$/, "", frame_sym)
    nframes++
    sym[nframes] = frame_sym
    dso[nframes] = frame_dso
    next
}

/^[ \t]*$/ {
    flush()
}

END {
    flush()
    fetch_samples = 0
    for (t in fetch_thread) fetch_samples += samples[t]
    if (fetch_samples == 0) {
        print "no samples of the fetch thread (no call chain through FetchTask)"
        exit 1
    }
    seconds_per_sample = 1 / frequency
    printf "Fetch thread: %d samples, %.2f s CPU", fetch_samples, fetch_samples * seconds_per_sample
    if (rows > 0) printf ", %.2f us CPU per row", fetch_samples * seconds_per_sample * 1e6 / rows
    printf "\n"
    ncat = split("Java code|JVM runtime|binding (C++)|block building|file writing|other", order, "|")
    printf "  %-16s %8s %7s %12s\n", "part", "samples", "share", "us/row"
    for (i = 1; i <= ncat; i++) {
        n = 0
        for (t in fetch_thread) n += count[t, order[i]]
        printf "  %-16s %8d %6.1f%%", order[i], n, 100 * n / fetch_samples
        if (rows > 0) printf " %12.3f", n * seconds_per_sample * 1e6 / rows
        printf "\n"
    }
    for (t in writer_thread) {
        printf "\nWriter thread %s: %d samples, %.2f s CPU", t, samples[t], samples[t] * seconds_per_sample
        if (rows > 0) printf ", %.3f us CPU per row", samples[t] * seconds_per_sample * 1e6 / rows
        printf "; file writing %.1f%%\n", 100 * count[t, "file writing"] / samples[t]
    }
    for (t in converter_thread) {
        printf "\nConverter thread %s: %d samples, %.2f s CPU", t, samples[t], samples[t] * seconds_per_sample
        if (rows > 0) printf ", %.3f us CPU per row", samples[t] * seconds_per_sample * 1e6 / rows
        printf "; block building %.1f%%\n", 100 * count[t, "block building"] / samples[t]
    }
    printf "\nOther threads of the bridge (CPU seconds):\n"
    split("", by_name)
    for (t in samples) {
        if (!(t in fetch_thread) && !(t in writer_thread) && !(t in converter_thread)) by_name[thread_name[t]] += samples[t]
    }
    for (name in by_name) printf "  %-20s %7.2f s\n", name, by_name[name] * seconds_per_sample
    print_top("Top self costs on the fetch thread (innermost user-space frame, % of the fetch thread):", self, 25, "")
    for (i = 1; i <= ncat; i++) {
        print_top("Top self costs in part '" order[i] "':", self_in_part, 10, order[i] "|")
    }
    print_top("malloc and free on the fetch thread, by calling bridge or protobuf function:", allocation, 12, "")
    print_top("Bridge functions by inclusive share of the fetch thread:", inclusive, 30, "")
}

# Sourced by the benchmark scripts: reading the JSON lines a tarnwick-peer writes.

# The field KEY of the first EVENT line in FILE, waiting up to 30 s for one to appear.
field_of() {
    local file=$1 event=$2 key=$3 line
    for _ in $(seq 300); do
        line=$(grep -m1 "\"event\":\"$event\"" "$file" 2>/dev/null || true)
        if [ -n "$line" ]; then
            sed -E "s/.*\"$key\":\"?([^\",}]*)\"?.*/\1/" <<<"$line"
            return 0
        fi
        sleep 0.1
    done
    echo "no $event event in $file" >&2
    return 1
}

#!/usr/bin/env bash
# Checks that includes follow the layering of the design: each component includes only the
# components below it, and only platform/ includes the host OS's headers. Prints every
# include that breaks the rule and exits non-zero if there is one.
set -uo pipefail
cd "$(dirname "$0")/.."

# Component (longest folder first) and the components its files may include from.
rules=(
    "cab/decoders:cab/decoders"
    "cab/fdi:cab/fdi cab/decoders"
    "cab:cab cab/fdi cab/decoders platform"
    "platform/ui:platform/ui platform"
    "platform:platform"
    "ini:ini platform"
    "res:res platform/ui platform"
    "app:app ini cab cab/fdi cab/decoders platform platform/ui res"
)
os_headers='unistd\.h|fcntl\.h|sys/|dirent\.h|pthread\.h|dlfcn\.h|iconv\.h|signal\.h|poll\.h|gtk/|X11/'

status=0
component_of() {
    local file=$1 rule
    for rule in "${rules[@]}"; do
        if [[ $file == "${rule%%:*}/"* ]]; then
            echo "$rule"
            return
        fi
    done
}
while IFS= read -r file; do
    rule=$(component_of "$file")
    [[ -n $rule ]] || continue
    component=${rule%%:*}
    allowed=${rule#*:}
    while IFS= read -r line; do
        target=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$line")
        ok=0
        sub=$(component_of "$target")
        [[ -n $sub && " $allowed " == *" ${sub%%:*} "* ]] && ok=1
        if ((!ok)); then
            echo "$file: $component may not include \"$target\""
            status=1
        fi
    done < <(grep -E '^#include "' "$file")
    if [[ $component != platform* ]] && grep -qE "^#include <($os_headers)" "$file"; then
        echo "$file: only platform/ may include the host's headers: $(grep -E "^#include <($os_headers)" "$file" | head -1)"
        status=1
    fi
done < <(find app ini cab res platform -name '*.cpp' -o -name '*.h' | sort)
exit $status

#!/usr/bin/env bash
# Lays the demo node out in a fresh scratch directory, runs one processing run
# of VeltMora over it, shows every message before and after, and checks that
# every re-attached name is a path to an existing file, as the packer needs.
# Usage: examples/run-demo.sh BUILD_DIRECTORY
set -euo pipefail

build=$(cd "${1:?usage: run-demo.sh BUILD_DIRECTORY}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
show="$build/examples/show_messages"
settings="$build/veltmora-settings"
for tool in "$build/veltmora" "$settings" "$show"; do
    [[ -x $tool ]] || { echo "run-demo.sh: $tool is not built" >&2; exit 1; }
done

# A short directory: the file-area path goes into every subject in front of
# each name, and the subject holds 71 characters.
node=$(mktemp -d /tmp/vm.XXXXXX)
cp -R "$here/demo-node/." "$node/"
cp "$build/veltmora" "$node/veltmora"
netmail="$node/netmail/"
files="$node/files/"
# The node's settings, in host form: absolute paths of the message area and
# the file area, the routing file VELTMORA.RTE in the node directory, and
# keep (not kill) after sending.
"$settings" set "$node/veltmora" --netmail "$netmail" --files "$files" --base VELTMORA --kill no
# 4.MSG stands for a message that an earlier run re-attached: its subject
# begins with the file-area path (72 bytes at offset 72, zero-terminated).
printf '%s\0' "${files}NODELIST.ZIP" | dd of="$node/netmail/4.MSG" bs=1 seek=72 conv=notrunc status=none
cd "$node"

echo "=== The demo node 1:100/1 in $node"
"$settings" show ./veltmora
echo
echo "=== Before: the messages, their attribute bits and subjects"
"$show" netmail
echo
echo "=== The processing run: ./veltmora (no terminal, so no key is awaited)"
status=0
setsid -w ./veltmora </dev/null 2>&1 || status=$?
echo
echo "=== Exit status $status (255 after a processing run)"
echo
echo "=== After"
"$show" netmail
echo
echo "=== Every re-attached name is a file the packer can open"
missing=0
while read -r -a names; do
    for name in "${names[@]}"; do
        [[ $name == "$files"* ]] || continue
        if [[ -f $name ]]; then
            echo "exists: $name"
        else
            echo "MISSING: $name"
            missing=1
        fi
    done
done < <("$show" netmail | sed -n 's/^ *subject: //p')
[[ $status -eq 255 && $missing -eq 0 ]]

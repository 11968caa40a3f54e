#!/bin/sh
# Stands in for a partner program coupled to the model on the 3 x 4 test grid:
# for each of its steps it writes two grids and then the semaphore file (each
# under a temporary name first), waits for the model's inform file, keeps its
# text and a copy of the model's exchange grid, and removes the inform file.
# Every wait is bounded; a missing answer ends the script with 3.
dir=$1
steps=$2
i=1
while [ "$i" -le "$steps" ]; do
    header='ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n'
    base=$((i * 100))
    printf "$header" > "$dir/in/soil.tmp"
    printf '%d %d %d -9999\n' $((base + 11)) $((base + 12)) $((base + 13)) >> "$dir/in/soil.tmp"
    printf '%d %d %d %d\n' $((base + 21)) $((base + 22)) $((base + 23)) $((base + 24)) >> "$dir/in/soil.tmp"
    printf -- '-9999 %d %d -9999\n' $((base + 32)) $((base + 33)) >> "$dir/in/soil.tmp"
    mv "$dir/in/soil.tmp" "$dir/in/soil.asc"
    printf "$header" > "$dir/in/gw.tmp"
    for row in 1 2 3; do printf '%d %d %d %d\n' "$i" "$i" "$i" "$i" >> "$dir/in/gw.tmp"; done
    mv "$dir/in/gw.tmp" "$dir/in/gw.asc"
    printf 'Command=Continue;' > "$dir/partner.tmp"
    mv "$dir/partner.tmp" "$dir/partner.sem"

    n=0
    while [ ! -f "$dir/inform.sem" ] && [ "$n" -lt 2000 ]; do
        sleep 0.01
        n=$((n + 1))
    done
    [ -f "$dir/inform.sem" ] || exit 3
    cat "$dir/inform.sem" >> "$dir/partner.log"
    echo >> "$dir/partner.log"
    cp "$dir/out/exchange_soil.asc" "$dir/got_$i.asc" || exit 4
    rm "$dir/inform.sem"
    i=$((i + 1))
done
exit 0

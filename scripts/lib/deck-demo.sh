# Shared by scripts/run-demo and scripts/screenshots (sourced, not run): the
# app and the deck-data source simulator together, in a scratch home laid out
# for them, inside the private network namespace the caller is already in.
#
# The caller sets build (the build tree, absolute path) before sourcing it,
# and work (a scratch folder, removed by demo_cleanup) before using it.

app=$build/TindrelViewer/bin/TindrelViewer
sim=$build/tools/deck_source_sim
bench=$build/tools/bench_waveform_panes # also writes waveform cache files
app_pid=
sim_pid=

demo_programs_missing() { # prints the first program that is not built
    for program in "$app" "$sim" "$bench"; do
        [ -x "$program" ] || { echo "$program"; return 0; }
    done
    return 1
}

stop_pid() { # pid signal seconds: asks, waits a bounded time, then kills
    [ -n "$1" ] || return 0
    kill -"$2" "$1" 2>/dev/null || return 0
    i=0
    while kill -0 "$1" 2>/dev/null && [ $i -lt $(($3 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

demo_stop() { # the simulator, then the app through its orderly quit
    stop_pid "$sim_pid" TERM 2
    sim_pid=
    stop_pid "$app_pid" INT 10
    app_pid=
}

demo_cleanup() {
    demo_stop
    rm -rf "$work"
}

wait_for() { # seconds command...: polls the command until it succeeds
    limit=$(($1 * 10))
    shift
    i=0
    until "$@"; do
        i=$((i + 1))
        [ $i -ge $limit ] && return 1
        sleep 0.1
    done
}

window_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"TindrelViewer"'; }
port_bound() { ss -Hlun 2>/dev/null | grep -q ':3650 '; }

support_of() { echo "$1/.config/Application Support/TindrelViewer"; }

lay_home() { # home fourDecks: settings (every output off) and all senders on loopback
    support=$(support_of "$1")
    mkdir -p "$support"
    cat >"$support/settings.json" <<EOF
{
  "fps": 25, "sampleRate": 48000, "ipAddress": "127.0.0.1", "listenMulticast": false, "port": 3650,
  "artnetIP": "127.0.0.1", "oscIP": "127.0.0.1", "oscPort": 9000, "tcNetIP": "127.0.0.1",
  "sendArtNetTC": false, "sendMIDITC": false, "sendOSC": false, "sendTCNet": false,
  "ndiEnabled": false, "abletonlinkEnabled": false, "dualTCMode": false,
  "fourDecks": $2, "deckShift": false, "cuesFollowBeat": false, "hideCues": false,
  "scriptingEnabled": false, "mainOffset": 0, "tcGain": 1, "mtGain": 1
}
EOF
    cat >"$support/deck_assignments.json" <<EOF
{ "control": "127.0.0.1", "deck1": "127.0.0.1", "deck2": "127.0.0.1", "deck3": "127.0.0.1", "deck4": "127.0.0.1" }
EOF
}

write_waveforms() { # one test waveform per deck, into the scratch folder
    for d in 1 2 3 4; do
        "$bench" --write-file "$work/waveform$d" --seed $d
    done
}

start_app() { # home log
    HOME=$1 XDG_CONFIG_HOME=$1/.config "$app" >"$2" 2>&1 &
    app_pid=$!
    if ! wait_for 30 window_shown || ! wait_for 10 port_bound; then
        echo "the app did not come up; its output:" >&2
        cat "$2" >&2
        return 1
    fi
}

start_sim() { # seconds: moving positions on four decks, as a source streams them
    "$sim" --decks 4 --title Track --duration "$1" --rate 50 >/dev/null &
    sim_pid=$!
    sleep 0.5
}

send_waveforms() { # home: one chunked transfer per track, named by the digest of its title
    support=$(support_of "$1")
    for d in 1 2 3 4; do
        id=$(printf '%s' "Track $d" | md5sum | cut -c1-32)
        try=1
        # UDP may drop a chunk, so a transfer whose file does not appear is sent again.
        while :; do
            "$sim" --decks 4 --title Track --duration 0 --chunk 8000 --file "$work/waveform$d" --file-id "$id" >/dev/null
            wait_for 3 test -f "$support/cache/$id" && break
            [ $try -ge 3 ] && { echo "the waveform of Track $d never arrived" >&2; break; }
            echo "the waveform of Track $d did not arrive; sending it again" >&2
            try=$((try + 1))
        done
    done
}

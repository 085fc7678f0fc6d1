#!/usr/bin/env bash
# Synthesises the four notification sounds of the web client into
# web/assets/sounds/ (MP3, 44.1 kHz, VBR, with an ID3 tag).
# Needs Debian's sox and lame:  apt-get install -y sox lame
# The output is repeatable: no dither, fixed random seed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=web/assets/sounds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# tone FILE CHANNELS SECONDS FREQ: a sine with a soft attack and a long release.
tone() {
  local file=$1 ch=$2 len=$3 f=$4
  sox -R -D -n -r 44100 -c "$ch" -b 16 "$tmp/$file" \
    synth "$len" sine "$f" gain -9 fade q 0.008 "$len" "$(awk "BEGIN{print $len*0.6}")"
}

silence() { sox -R -D -n -r 44100 -c "$2" -b 16 "$tmp/$1" trim 0 "$3"; }

# encode NAME CHANNELS PARTS...: joins the parts, widens to stereo if asked, encodes.
encode() {
  local name=$1 ch=$2
  shift 2
  local parts=()
  for p in "$@"; do parts+=("$tmp/$p"); done
  sox -R -D "${parts[@]}" -c "$ch" "$tmp/$name.wav" norm -3
  lame --quiet --noreplaygain -V 4 -q 2 --add-id3v2 --tt "$name" --ta "vokara" "$tmp/$name.wav" "$out/$name.mp3"
}

# join-channel: two rising notes, about 0.73 s.
tone j1.wav 1 0.22 659.25
tone j2.wav 1 0.51 987.77
encode join-channel 2 j1.wav j2.wav

# leave-channel: two falling notes, mono, about 0.47 s.
tone l1.wav 1 0.17 880
tone l2.wav 1 0.30 587.33
encode leave-channel 1 l1.wav l2.wav

# screenshare-available: a rising three-note arpeggio, about 1.04 s.
tone s1.wav 1 0.18 523.25
tone s2.wav 1 0.18 659.25
tone s3.wav 1 0.68 783.99
encode screenshare-available 2 s1.wav s2.wav s3.wav

# started-watching-your-screenshare: a short double blip, about 0.37 s.
tone w1.wav 1 0.09 1174.66
silence w2.wav 1 0.04
tone w3.wav 1 0.24 1318.51
encode started-watching-your-screenshare 2 w1.wav w2.wav w3.wav

for f in "$out"/*.mp3; do
  lame --quiet --decode "$f" "$tmp/check.wav"
  printf '%s: %s s, %s channel(s)\n' "$f" "$(soxi -D "$tmp/check.wav")" "$(soxi -c "$tmp/check.wav")"
done

# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
#
# MIDI files made by writers other than ours (mido, MIDIUtil, abc2midi from ABC text, and
# lilypond where it is installed), each with the records a one-voice reading must give,
# worked out here from mido's reading of the file in exact fractions:
#
#   python3 independent_midi.py FOLDER
#
# writes the files into FOLDER and prints, for each file and selection read,
#   case NAME FILE TRACK CHANNEL      (TRACK and CHANNEL are - for the default)
#   summary TONES RESTS CHORDS MOVED_UP MOVED_DOWN TRACKS
#   record BEAT STEPS                 (the beat as a single, the length in 1/32 clock ticks)
#   end
# A file that does not show what it was made to show stops the script with an error.

import math
import os
import shutil
import struct
import subprocess
import sys
from fractions import Fraction

import mido
from midiutil import MIDIFile

TIMER_HZ = 1193182
COUNTS_PER_STEP = 2048  # 1/32 of a clock tick of 65536 counts
UNITS_PER_SEMITONE = 100 * 8192  # pitch in 1/8192 cent


def single(value):
    return struct.unpack('f', struct.pack('f', value))[0]


def beat_of(pitch):
    beat = single(440 * 2 ** ((pitch / UNITS_PER_SEMITONE - 69) / 12))
    moved = 0
    while round(beat) < 37:  # Python rounds ties to even, as the tone generator does
        beat, moved = beat * 2, moved + 1
    while round(beat) >= 32767:
        beat, moved = beat / 2, moved - 1
    return beat, moved


def expected(path, track=None, channel=None):
    """The records of the file's selected notes, one voice, the highest note sounding."""
    with open(path, 'rb') as f:
        division = struct.unpack('>h', f.read(14)[12:14])[0]
    midi = mido.MidiFile(path)
    events = []
    for number, messages in enumerate(midi.tracks, 1):
        tick = 0
        for order, message in enumerate(messages):
            tick += message.time
            events.append((tick, number, order, message))
            if message.type == 'end_of_track':
                break
    events.sort(key=lambda event: event[:3])

    if division < 0:
        frames = -(division >> 8)
        rate = Fraction(30000, 1001) if frames == 29 else Fraction(frames)
        us_per_tick = Fraction(10**6) / (rate * (division & 0xFF))
    else:
        us_per_tick = Fraction(500000, division)
    bend = [8192] * 16
    semitones = [2] * 16
    cents = [0] * 16
    parameter = [(127, 127)] * 16
    held = {}  # (channel, key) -> (pitch, sequence, beat, octaves moved)
    state = {'sequence': 0, 'sounding': None, 'since': 0, 'started': False, 'chord': False}
    summary = {'tones': 0, 'rests': 0, 'chords': 0, 'up': 0, 'down': 0}
    counted = set()
    records = []

    def emit_sounding(step):
        pitch, sequence, beat, moved = state['sounding']
        records.append((beat, step - state['since']))
        summary['tones'] += 1
        if moved and sequence not in counted:
            counted.add(sequence)
            summary['up' if moved > 0 else 'down'] += 1

    def settle(step):
        chord = len(held) >= 2
        if chord and not state['chord']:
            summary['chords'] += 1
        state['chord'] = chord
        top = max(held.values(), key=lambda note: (note[0], -note[1])) if held else None
        now = state['sounding'][1] if state['sounding'] else None
        if (top[1] if top else None) == now:
            return
        if state['sounding']:
            emit_sounding(step)
        elif state['started']:
            records.append((32767.0, step - state['since']))
            summary['rests'] += 1
        state['sounding'] = top
        state['started'] = state['started'] or top is not None
        state['since'] = step

    microseconds = Fraction(0)
    last_tick = 0
    moment = None
    for tick, number, _, message in events:
        microseconds += (tick - last_tick) * us_per_tick
        last_tick = tick
        step = math.floor(microseconds * TIMER_HZ / (COUNTS_PER_STEP * 10**6) + Fraction(1, 2))
        if step != moment:
            if moment is not None:
                settle(moment)
            moment = step
        if message.type == 'set_tempo' and division > 0:
            us_per_tick = Fraction(message.tempo, division)
        if not hasattr(message, 'channel'):
            continue
        c = message.channel
        if message.type == 'pitchwheel':
            bend[c] = message.pitch + 8192
        elif message.type == 'control_change':
            if message.control in (101, 100):
                msb, lsb = parameter[c]
                parameter[c] = (message.value, lsb) if message.control == 101 else (msb, message.value)
            elif message.control in (99, 98):
                parameter[c] = (127, 127)
            elif message.control == 6 and parameter[c] == (0, 0):
                semitones[c] = message.value
            elif message.control == 38 and parameter[c] == (0, 0):
                cents[c] = message.value
        elif message.type in ('note_on', 'note_off'):
            chosen = (track is None or track == number) and (
                c + 1 == channel if channel else c + 1 != 10)
            if not chosen:
                continue
            held.pop((c, message.note), None)
            if message.type == 'note_on' and message.velocity > 0:
                state['sequence'] += 1
                pitch = message.note * UNITS_PER_SEMITONE + (bend[c] - 8192) * (
                    semitones[c] * 100 + cents[c])
                held[(c, message.note)] = (pitch, state['sequence']) + beat_of(pitch)
    if moment is not None:
        settle(moment)
        if state['sounding'] and moment > state['since']:
            emit_sounding(moment)
        elif records and records[-1][0] == 32767.0:
            records.pop()  # the silence before a note that begins at the very end
            summary['rests'] -= 1
    summary['tracks'] = len(midi.tracks)
    return records, summary


def note(channel, key, velocity=64, time=0, on=True):
    kind = 'note_on' if on else 'note_off'
    return mido.Message(kind, channel=channel, note=key, velocity=velocity, time=time)


def mido_file(path, tracks, ticks_per_beat, kind=1):
    midi = mido.MidiFile(type=kind, ticks_per_beat=ticks_per_beat)
    for messages in tracks:
        midi.tracks.append(mido.MidiTrack(messages))
    midi.save(path)


def write_files(folder):
    """Each file, and what it must show."""
    files = []

    def add(name, selections=((None, None),), check=None):
        files.append((name, os.path.join(folder, name), selections, check))

    # Tempo changes: one before the tune, one between notes, one while a note sounds; a text
    # event and a system-exclusive message between notes; notes ended by note-on with
    # velocity 0, which mido writes with running status; a gap, which is a rest.
    mido_file(os.path.join(folder, 'tempo_changes.mid'), [[
        mido.MetaMessage('set_tempo', tempo=400000, time=0),
        mido.Message('program_change', program=80),
        note(0, 60), note(0, 60, 0, 480), note(0, 62), note(0, 62, 0, 240),
        mido.MetaMessage('set_tempo', tempo=250000, time=0),
        mido.MetaMessage('text', text='verse', time=120),
        mido.Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01]),
        note(0, 64, time=120),
        mido.MetaMessage('set_tempo', tempo=1000000, time=240),
        note(0, 64, 0, 240), note(0, 65), note(0, 67, time=96), note(0, 67, 0, 96),
        note(0, 65, 0, 0), note(0, 69, time=1), note(0, 69, 0, 0),
    ]], 480, kind=0)
    add('tempo_changes.mid', check=lambda s: s['rests'] == 1 and s['chords'] == 1)

    # Format 1: a tempo track, a melody, and below it a bass whose notes overlap the
    # melody's and outlast them, and drums on channel 10, above everything.
    conductor = [mido.MetaMessage('set_tempo', tempo=600000),
                 mido.MetaMessage('set_tempo', tempo=300000, time=384)]
    melody = [note(0, 72, time=96), note(0, 72, 0, 96, on=False),
              note(0, 74), note(0, 76, time=48), note(0, 74, 0, 48, on=False),
              note(0, 76, 0, 48, on=False), note(0, 79, time=96), note(0, 79, 0, 192)]
    bass = [note(1, 48), note(9, 81, time=24), note(9, 81, 0, 24, on=False),
            note(1, 48, 0, 200, on=False), note(1, 50, time=10), note(1, 50, 0, 300, on=False)]
    mido_file(os.path.join(folder, 'tracks.mid'), [conductor, melody, bass], 96)
    add('tracks.mid', ((None, None), (2, None), (3, None), (None, 2), (None, 10)),
        check=lambda s: s['chords'] >= 2)

    # Bends: without a range set (2 semitones), a bend while a note sounds, RPN 0 to 12
    # semitones and 50 cents, a non-registered parameter's data entry that must not change
    # it, the lowest note bent down (moved up by octaves) and the highest bent up far enough
    # to be moved down, and another channel's bend.
    mido_file(os.path.join(folder, 'bends.mid'), [[
        mido.Message('pitchwheel', channel=0, pitch=4096), note(0, 60),
        mido.Message('pitchwheel', channel=0, pitch=-2000, time=100), note(0, 60, 0, 100),
        mido.Message('pitchwheel', channel=1, pitch=8191), note(0, 62), note(0, 62, 0, 100),
        mido.Message('control_change', channel=0, control=101, value=0),
        mido.Message('control_change', channel=0, control=100, value=0),
        mido.Message('control_change', channel=0, control=6, value=12),
        mido.Message('control_change', channel=0, control=38, value=50),
        mido.Message('control_change', channel=0, control=99, value=1),
        mido.Message('control_change', channel=0, control=98, value=2),
        mido.Message('control_change', channel=0, control=6, value=40),
        mido.Message('pitchwheel', channel=0, pitch=-8192), note(0, 0), note(0, 0, 0, 100),
        mido.Message('pitchwheel', channel=0, pitch=8191), note(0, 127), note(0, 127, 0, 100),
        mido.Message('control_change', channel=0, control=101, value=0),
        mido.Message('control_change', channel=0, control=100, value=0),
        mido.Message('control_change', channel=0, control=6, value=24),
        note(0, 127), note(0, 127, 0, 100),
    ]], 100, kind=0)
    add('bends.mid', check=lambda s: s['up'] == 1 and s['down'] == 1)

    # Divisions in SMPTE frames: 25 frames of 40 ticks (1 ms a tick), and 30 drop-frame
    # (29.97 a second) of 80.
    for name, frames, ticks in (('smpte25.mid', 25, 40), ('smpte29.mid', 29, 80)):
        mido_file(os.path.join(folder, name), [[
            mido.MetaMessage('set_tempo', tempo=100000),  # no effect on SMPTE time
            note(0, 69, time=5), note(0, 69, 0, 333), note(0, 71, time=77), note(0, 71, 0, 1001),
        ]], -(frames << 8) + ticks, kind=0)
        add(name, check=lambda s: s['rests'] == 1)

    # MIDIUtil: a tempo change, block chords, a held note under a tune, pitch wheel with a
    # bend range set by its RPN call, percussion on channel 10.
    mu = MIDIFile(2, file_format=1, ticks_per_quarternote=960)
    mu.addTempo(0, 0, 132)
    mu.addTempo(0, 4, 90)
    for time, keys in ((0, (60, 64, 67)), (1, (62, 65, 69)), (2.5, (64, 67, 71))):
        for key in keys:
            mu.addNote(0, 0, key, time, 1, 90)
    mu.addNote(0, 0, 48, 3.5, 4, 80)
    for time, key in ((4, 72), (4.5, 74), (5.25, 76), (6, 77)):
        mu.addNote(0, 0, key, time, 0.5, 100)
    mu.makeRPNCall(0, 0, 6.75, 0, 0, 7, 0)
    mu.addPitchWheelEvent(0, 0, 7, -4096)
    mu.addNote(0, 0, 79, 7, 1, 100)
    for time in range(8):
        mu.addNote(1, 9, 42, time, 0.25, 100)
    with open(os.path.join(folder, 'midiutil.mid'), 'wb') as f:
        mu.writeFile(f)
    add('midiutil.mid', ((None, None), (None, 10), (2, None)),
        check=lambda s: s['chords'] >= 3)

    # abc2midi from ABC text: chords, rests, a triplet, a tie, a tempo change.
    abc = os.path.join(folder, 'tune.abc')
    with open(abc, 'w') as f:
        f.write('X:1\nT:Test\nM:4/4\nL:1/8\nQ:1/4=100\nK:G\n'
                '[GBd]2 A2 B2 z2 | (3cde d2- d2 c2 |[Q:1/4=160] B4 [DFA]2 G,2 | g8 |]\n')
    subprocess.run(['abc2midi', abc, '-o', os.path.join(folder, 'abc.mid'), '-silent'],
                   check=True, stdout=subprocess.DEVNULL)
    add('abc.mid', check=lambda s: s['rests'] >= 1 and s['chords'] >= 2)

    # lilypond, where it is installed: chords, a rest, a tempo change.
    if shutil.which('lilypond'):
        source = os.path.join(folder, 'tune.ly')
        with open(source, 'w') as f:
            f.write('\\version "2.20.0"\n\\score { \\new Staff { \\tempo 4 = 96 '
                    "c'4 <e' g'>8 r8 a'4. \\tempo 4 = 144 b'8 <c'' e''>2 r4 d''4 }"
                    ' \\midi { } }\n')
        subprocess.run(['lilypond', '-s', '-o', os.path.join(folder, 'lilypond'), source],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        add('lilypond.midi', check=lambda s: s['rests'] >= 1 and s['chords'] >= 1)
    return files


def main():
    folder = sys.argv[1]
    for name, path, selections, check in write_files(folder):
        for track, channel in selections:
            records, summary = expected(path, track, channel)
            if track is None and channel is None and check and not check(summary):
                sys.exit('%s does not show what it was made for: %s' % (name, summary))
            print('case', name, path, track or '-', channel or '-')
            print('summary', summary['tones'], summary['rests'], summary['chords'],
                  summary['up'], summary['down'], summary['tracks'])
            for beat, steps in records:
                print('record', repr(beat), steps)
            print('end')


main()

// A small music extractor for the tests: takes the input WAV and the output
// JSON path, like Essentia's own music extractor, measures the recording
// with Essentia (its WebAssembly build) and writes the members the program
// reads: rhythm.bpm, tonal.key_edma.{key,scale}, lowlevel.average_loudness.
'use strict';

const fs = require('fs');
const { EssentiaWASM, Essentia } = require('essentia.js');

function fail(message) {
    process.stderr.write(`extractor: ${message}\n`);
    process.exit(1);
}

// Reads a PCM WAV of 16-bit samples into one mono channel of floats.
function readWav(path) {
    const data = fs.readFileSync(path);
    if (data.length < 12 || data.toString('latin1', 0, 4) !== 'RIFF' || data.toString('latin1', 8, 12) !== 'WAVE') {
        fail(`${path} is not a WAV file`);
    }
    let format = null;
    let samples = null;
    for (let at = 12; at + 8 <= data.length;) {
        const id = data.toString('latin1', at, at + 4);
        const size = data.readUInt32LE(at + 4);
        const body = data.subarray(at + 8, Math.min(at + 8 + size, data.length));
        if (id === 'fmt ') {
            format = { tag: body.readUInt16LE(0), channels: body.readUInt16LE(2), rate: body.readUInt32LE(4), bits: body.readUInt16LE(14) };
        } else if (id === 'data') {
            samples = body;
        }
        at += 8 + size + (size % 2);
    }
    if (!format || !samples) fail(`${path} has no format or no data`);
    if (format.tag !== 1 || format.bits !== 16) fail(`${path} is not 16-bit PCM`);
    const frames = Math.floor(samples.length / (2 * format.channels));
    const mono = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
        let sum = 0;
        for (let c = 0; c < format.channels; c++) sum += samples.readInt16LE((i * format.channels + c) * 2);
        mono[i] = sum / format.channels / 32768;
    }
    return { rate: format.rate, mono };
}

// The music extractor's average loudness: Loudness over 2 s frames with a
// 1 s hop, relative to the loudest frame, mapped onto 0..1.
function averageLoudness(essentia, mono, rate) {
    const frameSize = 2 * rate;
    const hop = rate;
    const values = [];
    for (let start = 0; start === 0 || start + frameSize <= mono.length; start += hop) {
        const frame = mono.subarray(start, Math.min(start + frameSize, mono.length));
        values.push(essentia.Loudness(essentia.arrayToVector(frame)).loudness);
        if (start + frameSize >= mono.length) break;
    }
    const max = Math.max(1e-4, ...values);
    const mean = values.reduce((sum, v) => sum + v / max, 0) / values.length;
    const x = 10 * Math.log10(mean);
    return 0.5 + 0.5 * Math.tanh(-1 + (2 * (x + 5)) / 3);
}

function main() {
    const [input, output] = process.argv.slice(2);
    if (!input || !output) fail('usage: extractor <input.wav> <output.json>');
    const { rate, mono } = readWav(input);
    if (mono.length === 0) fail(`${input} holds no samples`);
    const essentia = new Essentia(EssentiaWASM);
    const signal = essentia.arrayToVector(mono);
    const rhythm = essentia.RhythmExtractor2013(signal, 208, 'multifeature', 40);
    const key = essentia.KeyExtractor(signal, true, 4096, 4096, 12, 3500, 60, 25, 0.2, 'edma', rate, 0.0001, 440, 'cosine', 'hann');
    const result = {
        rhythm: { bpm: rhythm.bpm },
        tonal: { key_edma: { key: key.key, scale: key.scale, strength: key.strength } },
        lowlevel: { average_loudness: averageLoudness(essentia, mono, rate) },
        metadata: { audio_properties: { sample_rate: rate, length: mono.length / rate } },
    };
    fs.writeFileSync(output, JSON.stringify(result, null, 2) + '\n');
}

main();

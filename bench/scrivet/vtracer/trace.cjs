// Traces raw RGBA with VTracer's default settings and writes the SVG and the trace time (ms, without
// node's start and the module load).
//   node trace.cjs <module folder> <in.rgba> <width> <height> <out.svg> <out.ms>
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const [dir, input, width, height, svgPath, msPath] = process.argv.slice(2);
const vectorizer = createRequire(path.join(path.resolve(dir), 'package.json'))('@neplex/vectorizer');
const pixels = fs.readFileSync(input);
const size = { width: Number(width), height: Number(height) };
const start = process.hrtime.bigint();
const svg = vectorizer.vectorizeRawSync(pixels, size);
const ms = Number(process.hrtime.bigint() - start) / 1e6;
fs.writeFileSync(svgPath, svg);
fs.writeFileSync(msPath, String(ms));

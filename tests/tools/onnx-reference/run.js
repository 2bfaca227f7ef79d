// Runs one ONNX model with onnxruntime on a single thread, the independent
// reference our interpreter is compared against.
//   node run.js <reference-dir> <manifest.json>
// manifest: {"runs": [run, ...]}, each run {"model": path, "inputs": [{"name", "shape",
//            "file"}], "out_dir": path, "repeat": n (optional: time n runs after one
//            warm-up run)}
// Inputs and outputs are raw little-endian float32 files; the outputs land in
// out_dir as <name>.f32. One JSON line per run on stdout: output shapes and timing.
// One process serves many runs: starting node and the runtime costs far more than a run.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

async function main() {
  const [refDir, manifestPath] = process.argv.slice(2);
  if (!refDir || !manifestPath) throw new Error('usage: run.js <reference-dir> <manifest.json>');
  const ort = require(path.join(refDir, 'node_modules', 'onnxruntime-node'));
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  for (const run of manifest.runs) await runOne(ort, run);
}

async function runOne(ort, m) {
  const session = await ort.InferenceSession.create(m.model, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const feeds = {};
  for (const input of m.inputs) {
    const bytes = fs.readFileSync(input.file);
    const data = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
    feeds[input.name] = new ort.Tensor('float32', Float32Array.from(data), input.shape);
  }
  let results = await session.run(feeds);
  let msPerRun = null;
  const repeat = m.repeat || 0;
  if (repeat > 0) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < repeat; i++) results = await session.run(feeds);
    msPerRun = Number(process.hrtime.bigint() - t0) / 1e6 / repeat;
  }
  const outputs = [];
  for (const name of session.outputNames) {
    const t = results[name];
    const f32 = Float32Array.from(t.data);
    fs.writeFileSync(path.join(m.out_dir, name + '.f32'), Buffer.from(f32.buffer));
    outputs.push({ name, shape: t.dims });
  }
  process.stdout.write(JSON.stringify({ outputs, ms_per_run: msPerRun }) + '\n');
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});

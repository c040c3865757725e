// node run_node.js MODULE EXPORT ARG: runs the export once to warm up, then again, and prints
// "result nanoseconds" of the second run.
const fs = require('fs');
const [file, name, arg] = process.argv.slice(2);
const instance = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(file)), {});
const f = instance.exports[name];
f(Number(arg));
const t0 = process.hrtime.bigint();
const r = f(Number(arg));
const t1 = process.hrtime.bigint();
console.log(`${r} ${t1 - t0}`);

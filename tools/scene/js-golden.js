#!/usr/bin/env node
// Golden vectors of the scene's deterministic maths: what this Node's Math.sin, cos, exp, atan2,
// hypot and round return over argument sweeps and edge tables, as the bit patterns of the
// arguments and results. The scene's Js functions must reproduce every line bit for bit.
//
//   node tools/scene/js-golden.js > tests/underwater/data/js-golden.txt
//
// Lines: "<function> <argument bits...> <result bits>", 16 hexadecimal digits per double.
// Arguments stay below the reduction bound 0x413921fb of sin and cos (larger ones are left to
// the platform library by design).
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);

function bits(x) {
  f64[0] = x;
  return u64[0].toString(16).padStart(16, '0');
}

function fromBits(hex) {
  u64[0] = BigInt('0x' + hex);
  return f64[0];
}

// xorshift64* over BigInt, so the sweep is the same on every run.
let state = 0x9e3779b97f4a7c15n;
function next64() {
  state ^= state >> 12n;
  state ^= (state << 25n) & 0xffffffffffffffffn;
  state ^= state >> 27n;
  return (state * 0x2545f4914f6cdd1dn) & 0xffffffffffffffffn;
}
function uniform() { return Number(next64() >> 11n) / 9007199254740992; }

// A double with a random mantissa and sign and a binary exponent in [lo, hi].
function randomMagnitude(lo, hi) {
  const e = lo + Math.floor(uniform() * (hi - lo + 1));
  const m = 1 + uniform();
  return (uniform() < 0.5 ? -1 : 1) * m * Math.pow(2, e);
}

function neighbours(x, count) {
  const out = [];
  f64[0] = x;
  const base = u64[0];
  for (let d = -count; d <= count; ++d) {
    u64[0] = base + BigInt(d);
    out.push(f64[0]);
  }
  return out;
}

const lines = [];
function emit(name, args, result) {
  lines.push(name + ' ' + args.map(bits).join(' ') + ' ' + bits(result));
}

const specials = [0, -0, Infinity, -Infinity, NaN, 1, -1, 0.5, -0.5, Number.MIN_VALUE, -Number.MIN_VALUE,
                  Number.MAX_VALUE, -Number.MAX_VALUE, 2.2250738585072014e-308];

// sin and cos
const trig = specials.filter((x) => !(Math.abs(x) > 1e300));
for (let i = 0; i <= 1000; ++i) trig.push(-10 + i * 0.02);
for (let i = 0; i < 1000; ++i) trig.push(randomMagnitude(-30, 19));
for (let i = 0; i < 300; ++i) trig.push(randomMagnitude(-1074, -27));
for (let n = 1; n <= 40; ++n) trig.push(...neighbours(n * Math.PI / 2, 2), ...neighbours(-n * Math.PI / 2, 2));
for (const n of [100, 1000, 12345, 65536, 500000, 524287]) trig.push(...neighbours(n * Math.PI / 2, 2));
trig.push(...neighbours(Math.pow(2, -27), 2), ...neighbours(Math.PI / 4, 2), ...neighbours(3 * Math.PI / 4, 2));
trig.push(fromBits('413921fb00000000'), fromBits('413921fbffffffff'), -fromBits('413921fbffffffff'));
trig.push(0.3, 0.78125, fromBits('3fd3333300000000'), fromBits('3fe9000000000000'), fromBits('3fe9000000000001'));
for (const x of trig) {
  emit('sin', [x], Math.sin(x));
  emit('cos', [x], Math.cos(x));
}

// exp
const ex = [...specials, 1e-300, -1e-300, 710, -746, 709.782712893384, 709.7827128933841, -745.1332191019411,
            -745.1332191019412, 709.5, -708.5, -709, -720, -740, 2, -1, Math.LN2, Math.LN2 / 2, 1.5 * Math.LN2];
for (let i = 0; i <= 1500; ++i) ex.push(-750 + i);
for (let i = 0; i <= 1000; ++i) ex.push(-2 + i * 0.004);
for (let i = 0; i < 1000; ++i) ex.push(randomMagnitude(-40, 9));
ex.push(...neighbours(Math.pow(2, -28), 2), ...neighbours(Math.LN2 / 2, 2), ...neighbours(1.5 * Math.LN2, 2));
ex.push(fromBits('3fd62e4300000000'), fromBits('3fd62e42ffffffff'), fromBits('3ff0a2b200000000'),
        fromBits('3ff0a2b1ffffffff'), fromBits('40862e4200000000'), fromBits('c0862e4200000000'));
for (const x of ex) emit('exp', [x], Math.exp(x));

// atan2 (y first)
const axis = [0, -0, Infinity, -Infinity, NaN, 1, -1, 0.5, -2, 3, 1e-300, -1e-300, 1e300, -1e300, 1e-20, 1e20, 2.4375, 0.4375];
for (const y of axis) for (const x of axis) emit('atan2', [y, x], Math.atan2(y, x));
for (let i = 0; i < 2000; ++i) {
  const y = randomMagnitude(-20, 20), x = randomMagnitude(-20, 20);
  emit('atan2', [y, x], Math.atan2(y, x));
}
for (let i = 0; i < 600; ++i) {
  const y = randomMagnitude(-300, 300), x = randomMagnitude(-300, 300);
  emit('atan2', [y, x], Math.atan2(y, x));
}
for (let i = 0; i < 500; ++i) {
  const y = randomMagnitude(-40, 40);
  emit('atan2', [y, 1], Math.atan2(y, 1));
}
for (let i = 0; i <= 400; ++i) {
  const a = -Math.PI + i * Math.PI / 200;
  emit('atan2', [Math.sin(a), Math.cos(a)], Math.atan2(Math.sin(a), Math.cos(a)));
}

// hypot of two and of three values
const hv = [0, -0, Infinity, -Infinity, NaN, 1, -1, 3, 4, 1e300, -1e300, 1e-300, 5e-324];
for (const a of hv) for (const b of hv) emit('hypot2', [a, b], Math.hypot(a, b));
for (const a of hv) for (const b of hv) for (const c of [0, NaN, Infinity, 2, -1e300])
  emit('hypot3', [a, b, c], Math.hypot(a, b, c));
for (let i = 0; i < 1000; ++i) {
  const a = randomMagnitude(-30, 30), b = randomMagnitude(-30, 30);
  emit('hypot2', [a, b], Math.hypot(a, b));
}
for (let i = 0; i < 1000; ++i) {
  const a = randomMagnitude(-10, 10), b = randomMagnitude(-10, 10), c = randomMagnitude(-10, 10);
  emit('hypot3', [a, b, c], Math.hypot(a, b, c));
}
for (let i = 0; i < 300; ++i) {
  const a = randomMagnitude(-1070, 1020), b = randomMagnitude(-1070, 1020), c = randomMagnitude(-1070, 1020);
  emit('hypot3', [a, b, c], Math.hypot(a, b, c));
}

// round
const rv = [...specials, 0.49999999999999994, -0.49999999999999994, 2.5, -2.5, 1.5, -1.5, -0.4, 0.4,
            4503599627370496, 4503599627370497, -4503599627370497, 9007199254740993, 4503599627370495.5,
            -4503599627370495.5];
for (let i = -400; i <= 400; ++i) rv.push(i * 0.25, ...neighbours(i + 0.5, 1));
for (let i = 0; i < 800; ++i) rv.push(randomMagnitude(-10, 60));
for (const x of rv) emit('round', [x], Math.round(x));

process.stdout.write('# Golden vectors of Math.sin, cos, exp, atan2, hypot and round\n');
process.stdout.write('# made by tools/scene/js-golden.js with node ' + process.version + ', v8 ' + process.versions.v8 + '\n');
process.stdout.write('# <function> <argument bits...> <result bits>\n');
process.stdout.write(lines.join('\n') + '\n');

;; Nullary exports with integer results (floats through their bits), run by both our interpreter and
;; wabt's wasm-interp.
(module
  (memory 1)
  (data (i32.const 0) "\ff\fe\fd\fc\fb\fa\f9\f8")
  (func (export "clz") (result i32) (i32.clz (i32.const 0x00F00000)))
  (func (export "ctz64") (result i64) (i64.ctz (i64.const 0x100000000)))
  (func (export "popcnt") (result i32) (i32.popcnt (i32.const -1)))
  (func (export "shr_s") (result i32) (i32.shr_s (i32.const -256) (i32.const 36)))
  (func (export "shr_u64") (result i64) (i64.shr_u (i64.const -1) (i64.const 65)))
  (func (export "rotr") (result i32) (i32.rotr (i32.const 0x12345678) (i32.const 12)))
  (func (export "rem_s") (result i32) (i32.rem_s (i32.const -7) (i32.const 3)))
  (func (export "rem_s_min") (result i32) (i32.rem_s (i32.const 0x80000000) (i32.const -1)))
  (func (export "div_u64") (result i64) (i64.div_u (i64.const -1) (i64.const 3)))
  (func (export "div_s64_overflow") (result i64) (i64.div_s (i64.const 0x8000000000000000) (i64.const -1)))
  (func (export "lt_u") (result i32) (i32.lt_u (i32.const -1) (i32.const 1)))
  (func (export "ge_s64") (result i32) (i64.ge_s (i64.const -1) (i64.const 1)))
  (func (export "load16_s") (result i32) (i32.load16_s (i32.const 1)))
  (func (export "load32_u64") (result i64) (i64.load32_u (i32.const 2)))
  (func (export "load8_s64") (result i64) (i64.load8_s (i32.const 0)))
  (func (export "load64") (result i64) (i64.load (i32.const 0)))
  (func (export "load_oob") (result i64) (i64.load offset=65530 (i32.const 0)))
  (func (export "wrap") (result i32) (i32.wrap_i64 (i64.const 0x123456789)))
  (func (export "extend_s") (result i64) (i64.extend_i32_s (i32.const -5)))
  (func (export "extend_u") (result i64) (i64.extend_i32_u (i32.const -5)))
  (func (export "ext16") (result i32) (i32.extend16_s (i32.const 0x18000)))
  (func (export "f32_add") (result i32) (i32.reinterpret_f32 (f32.add (f32.const 0.1) (f32.const 0.2))))
  (func (export "f64_mul") (result i64) (i64.reinterpret_f64 (f64.mul (f64.const 1.1) (f64.const 3.3))))
  (func (export "f64_div") (result i64) (i64.reinterpret_f64 (f64.div (f64.const 1) (f64.const 3))))
  (func (export "f32_nearest") (result i32) (i32.reinterpret_f32 (f32.nearest (f32.const -3.5))))
  (func (export "f64_nearest") (result i64) (i64.reinterpret_f64 (f64.nearest (f64.const 4.5))))
  (func (export "f64_floor") (result i64) (i64.reinterpret_f64 (f64.floor (f64.const -0.5))))
  (func (export "f32_ceil") (result i32) (i32.reinterpret_f32 (f32.ceil (f32.const -0.5))))
  (func (export "f32_max") (result i32) (i32.reinterpret_f32 (f32.max (f32.const -0) (f32.const 0))))
  (func (export "f64_copysign") (result i64) (i64.reinterpret_f64 (f64.copysign (f64.const 2) (f64.const -0))))
  (func (export "f32_neg") (result i32) (i32.reinterpret_f32 (f32.neg (f32.const 1))))
  (func (export "f64_sqrt") (result i64) (i64.reinterpret_f64 (f64.sqrt (f64.const 2))))
  (func (export "demote") (result i32) (i32.reinterpret_f32 (f32.demote_f64 (f64.const 0.1))))
  (func (export "promote") (result i64) (i64.reinterpret_f64 (f64.promote_f32 (f32.const 0.1))))
  (func (export "convert_u64") (result i32) (i32.reinterpret_f32 (f32.convert_i64_u (i64.const -1))))
  (func (export "convert_s64") (result i64) (i64.reinterpret_f64 (f64.convert_i64_s (i64.const -9007199254740993))))
  (func (export "convert_u32") (result i64) (i64.reinterpret_f64 (f64.convert_i32_u (i32.const -1))))
  (func (export "trunc_u") (result i32) (i32.trunc_f64_u (f64.const 4294967295.9)))
  (func (export "trunc_u_neg") (result i32) (i32.trunc_f64_u (f64.const -0.9)))
  (func (export "trunc_u_over") (result i32) (i32.trunc_f64_u (f64.const 4294967296)))
  (func (export "trunc_s64") (result i64) (i64.trunc_f32_s (f32.const -9.5e18)))
  (func (export "trunc_u64_over") (result i64) (i64.trunc_f64_u (f64.const 1.8446744073709552e19)))
  (func (export "sat_u64") (result i64) (i64.trunc_sat_f64_u (f64.const 1e30)))
  (func (export "sat_s64_neg") (result i64) (i64.trunc_sat_f32_s (f32.const -1e30)))
  (func (export "sat_u_neg") (result i32) (i32.trunc_sat_f32_u (f32.const -5)))
  (func (export "f32_lt_nan") (result i32) (f32.lt (f32.const nan) (f32.const 1)))
  (func (export "f64_ne_nan") (result i32) (f64.ne (f64.const nan) (f64.const nan)))
  (func (export "select") (result i64) (select (i64.const 1) (i64.const 2) (i32.const 0)))
  (func (export "mem_size") (result i32) (memory.size))
  ;; An f64 operation of another one, and float comparisons deciding a branch, also with a NaN.
  (func (export "f64_sub_of_mul") (result i64) (local f64 f64 f64)
    (local.set 0 (f64.const 1.1)) (local.set 1 (f64.const 3.3)) (local.set 2 (f64.const 10))
    (i64.reinterpret_f64 (f64.sub (local.get 2) (f64.mul (local.get 0) (local.get 1)))))
  (func (export "f64_mul_of_sub") (result i64) (local f64 f64 f64)
    (local.set 0 (f64.const 1.1)) (local.set 1 (f64.const 3.3)) (local.set 2 (f64.const 0.7))
    (i64.reinterpret_f64 (f64.mul (f64.sub (local.get 0) (local.get 1)) (local.get 2))))
  (func (export "f64_add_of_mul_of_add") (result i64) (local f64 f64 f64)
    (local.set 0 (f64.const 0.3)) (local.set 1 (f64.const -1.7)) (local.set 2 (f64.const 0.1))
    (i64.reinterpret_f64
      (f64.add (f64.mul (f64.add (local.get 0) (local.get 0)) (local.get 1)) (f64.sub (local.get 2) (local.get 1)))))
  (func (export "f64_lt_nan_if") (result i32) (local f64)
    (local.set 0 (f64.const nan))
    (if (result i32) (f64.lt (local.get 0) (f64.const 1)) (then (i32.const 1)) (else (i32.const 2))))
  (func (export "f64_ge_nan_br_if") (result i32) (local f64 f64)
    (local.set 0 (f64.const nan)) (local.set 1 (f64.const 1))
    (block (br_if 0 (f64.ge (local.get 0) (local.get 1))) (return (i32.const 3)))
    (i32.const 4))
  (func (export "f64_le_if") (result i32) (local f64 f64)
    (local.set 0 (f64.const -0)) (local.set 1 (f64.const 0))
    (if (result i32) (f64.le (local.get 0) (local.get 1)) (then (i32.const 5)) (else (i32.const 6))))
  (func (export "f32_ne_nan_br_if") (result i32) (local f32)
    (local.set 0 (f32.const nan))
    (block (br_if 0 (f32.ne (local.get 0) (local.get 0))) (return (i32.const 7)))
    (i32.const 8))
  (func (export "f32_gt_if") (result i32) (local f32 f32)
    (local.set 0 (f32.const 2.5)) (local.set 1 (f32.const 2.25))
    (if (result i32) (f32.gt (local.get 0) (local.get 1)) (then (i32.const 9)) (else (i32.const 10))))
  ;; Two loads added in turn to one sum, and two stores from one address and value slot, as unrolled
  ;; byte loops have them; a NaN's bits through such stores, and traps in either of a pair.
  (func (export "load8u_pair") (result i32) (local $p i32) (local $s i32)
    (local.set $p (i32.const 1)) (local.set $s (i32.const 5))
    (local.set $s (i32.add (i32.add (local.get $s) (i32.load8_u (local.get $p))) (i32.load8_u (i32.add (local.get $p) (i32.const 2)))))
    (local.set $s (i32.add (i32.add (local.get $s) (i32.load8_u (i32.add (local.get $p) (i32.const 1)))) (i32.load8_u (i32.add (local.get $p) (i32.const 3)))))
    (local.get $s))
  (func (export "load8s_pair") (result i32) (local $p i32) (local $s i32)
    (local.set $p (i32.const 2)) (local.set $s (i32.const 5))
    (i32.add (i32.add (local.get $s) (i32.load8_s (i32.add (local.get $p) (i32.const 4)))) (i32.load8_s (i32.add (local.get $p) (i32.const -1)))))
  (func (export "load16s_load_pairs") (result i32) (local $p i32) (local $s i32)
    (local.set $p (i32.const 1)) (local.set $s (i32.const -3))
    (local.set $s (i32.add (i32.add (local.get $s) (i32.load16_s (local.get $p))) (i32.load16_s (i32.add (local.get $p) (i32.const 3)))))
    (i32.add (i32.add (local.get $s) (i32.load (i32.add (local.get $p) (i32.const 2)))) (i32.load (local.get $p))))
  (func (export "load_pair_trap_second") (result i32) (local $p i32)
    (local.set $p (i32.const 65533))
    (i32.add (i32.add (local.get $p) (i32.load8_u (local.get $p))) (i32.load8_u (i32.add (local.get $p) (i32.const 3)))))
  (func (export "load_pair_trap_first") (result i32) (local $p i32)
    (local.set $p (i32.const 65536))
    (i32.add (i32.add (local.get $p) (i32.load8_u (local.get $p))) (i32.load8_u (i32.add (local.get $p) (i32.const 1)))))
  (func (export "store8_pair") (result i32) (local $p i32) (local $v i32)
    (local.set $p (i32.const 16)) (local.set $v (i32.const 0x1234))
    (i32.store8 (local.get $p) (i32.add (local.get $v) (i32.const 1)))
    (i32.store8 (i32.add (local.get $p) (i32.const 3)) (i32.add (local.get $v) (i32.const 0x1ff)))
    (i32.store8 (i32.add (local.get $p) (i32.const 2)) (i32.add (local.get $v) (i32.const -1)))
    (i32.store8 (i32.add (local.get $p) (i32.const 1)) (local.get $v))
    (i32.load (local.get $p)))
  (func (export "store_pairs_nan") (result i64) (local $p i32) (local $v i32)
    (local.set $p (i32.const 32)) (local.set $v (i32.reinterpret_f32 (f32.const -nan:0x200001)))
    (i32.store16 (i32.add (local.get $p) (i32.const 8)) (local.get $v))
    (i32.store16 (i32.add (local.get $p) (i32.const 10)) (i32.add (local.get $v) (i32.const 0x10000)))
    (i32.store (local.get $p) (local.get $v))
    (i32.store (i32.add (local.get $p) (i32.const 4)) (i32.add (local.get $v) (i32.const 0x7fffffff)))
    (i64.add (i64.load (local.get $p)) (i64.load (i32.add (local.get $p) (i32.const 8)))))
  (func (export "store_pair_trap_second") (result i32) (local $p i32)
    (local.set $p (i32.const 65533))
    (i32.store8 (local.get $p) (i32.add (local.get $p) (i32.const 1)))
    (i32.store8 (i32.add (local.get $p) (i32.const 3)) (i32.add (local.get $p) (i32.const 2)))
    (i32.load8_u (local.get $p)))
  (func (export "store_pair_trap_first") (result i32) (local $p i32)
    (local.set $p (i32.const 65535))
    (i32.store16 (local.get $p) (i32.add (local.get $p) (i32.const 1)))
    (i32.store16 (i32.add (local.get $p) (i32.const -2)) (local.get $p))
    (i32.load8_u (local.get $p)))
  ;; Sums kept in locals and added to again, each sum still written: to the first, to the second, to
  ;; itself, and into the same local twice.
  (func (export "sums_to_first") (result i32) (local $a i32) (local $b i32) (local $c i32) (local $x i32) (local $y i32) (local $z i32)
    (local.set $a (i32.const 0xfffffff0)) (local.set $b (i32.const 0x31)) (local.set $c (i32.const 0x7fffffff))
    (local.set $x (i32.add (local.get $a) (local.get $b)))
    (local.set $y (i32.add (local.get $c) (local.get $x)))
    (local.set $z (i32.add (local.get $x) (local.get $c)))
    (i32.xor (i32.xor (local.get $x) (i32.rotl (local.get $y) (i32.const 9))) (i32.rotl (local.get $z) (i32.const 17))))
  (func (export "sums_to_second") (result i32) (local $a i32) (local $b i32) (local $c i32) (local $x i32) (local $y i32) (local $z i32)
    (local.set $a (i32.const 0x80000001)) (local.set $b (i32.const 0x80000002)) (local.set $c (i32.const -7))
    (local.set $x (i32.add (local.get $a) (local.get $b)))
    (local.set $y (i32.add (local.get $x) (local.get $c)))
    (local.set $z (i32.add (local.get $a) (local.get $y)))
    (i32.xor (i32.xor (local.get $x) (i32.rotl (local.get $y) (i32.const 9))) (i32.rotl (local.get $z) (i32.const 17))))
  (func (export "sums_of_itself") (result i32) (local $a i32) (local $x i32) (local $y i32) (local $z i32)
    (local.set $a (i32.const 0x40000003))
    (local.set $x (i32.add (local.get $a) (local.get $a)))
    (local.set $y (i32.add (local.get $x) (local.get $x)))
    (local.set $z (i32.add (local.get $y) (local.get $x)))
    (i32.xor (i32.xor (local.get $x) (i32.rotl (local.get $y) (i32.const 9))) (i32.rotl (local.get $z) (i32.const 17))))
  (func (export "sums_into_one") (result i32) (local $a i32) (local $b i32) (local $x i32) (local $z i32)
    (local.set $a (i32.const 0x12345678)) (local.set $b (i32.const 0xfedcba98))
    (local.set $x (i32.add (local.get $a) (local.get $b)))
    (local.set $x (i32.add (local.get $x) (local.get $b)))
    (local.set $z (i32.add (local.get $a) (local.get $x)))
    (i32.xor (i32.xor (local.get $x) (i32.rotl (local.get $a) (i32.const 9))) (i32.rotl (local.get $z) (i32.const 17))))
  ;; The benchmark kernels as clang -O2 compiles them (bench/wasm/kernels.c), whose neighbouring
  ;; operations run in pairs and runs of three with one dispatch: a SHA-256 compression (its input
  ;; at $buf, its words below $__stack_pointer), its rounds alone with the round constants read from
  ;; the end of the memory, the integer mixing loop, the byte loop (writes, then sums) over 4 KiB
  ;; with its stores or loads leaving the memory at each place of a run, and the escape-count loop.
  (global $__stack_pointer (mut i32) (i32.const 8192))
  (global $buf (mut i32) (i32.const 1280))
  (func $sha256 (param i32) (result i32)
    (local i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)
    global.get $__stack_pointer
    i32.const 256
    i32.sub
    local.tee 1
    global.set $__stack_pointer
    block  ;; label = @1
      block  ;; label = @2
        local.get 0
        i32.const 1
        i32.ge_s
        br_if 0 (;@2;)
        i32.const 1779033703
        local.set 2
        br 1 (;@1;)
      end
      local.get 1
      i32.const 4
      i32.or
      local.set 3
      i32.const 1013904242
      local.set 4
      i32.const -1150833019
      local.set 5
      i32.const 1779033703
      local.set 2
      i32.const -1521486534
      local.set 6
      i32.const 1359893119
      local.set 7
      i32.const -1694144372
      local.set 8
      i32.const 528734635
      local.set 9
      i32.const 1541459225
      local.set 10
      i32.const 0
      local.set 11
      i32.const 0
      local.set 12
      loop  ;; label = @2
        local.get 11
        i32.const 67108800
        i32.and
        global.get $buf
        i32.add
        local.set 13
        i32.const 0
        local.set 14
        loop  ;; label = @3
          local.get 1
          local.get 14
          i32.add
          local.get 13
          local.get 14
          i32.add
          i32.load
          local.tee 15
          i32.const 24
          i32.shl
          local.get 15
          i32.const 8
          i32.shl
          i32.const 16711680
          i32.and
          i32.or
          local.get 15
          i32.const 8
          i32.shr_u
          i32.const 65280
          i32.and
          local.get 15
          i32.const 24
          i32.shr_u
          i32.or
          i32.or
          i32.store
          local.get 14
          i32.const 4
          i32.add
          local.tee 14
          i32.const 64
          i32.ne
          br_if 0 (;@3;)
        end
        i32.const 0
        local.set 13
        local.get 1
        i32.load
        local.tee 16
        local.set 17
        loop  ;; label = @3
          local.get 1
          local.get 13
          i32.add
          local.tee 14
          i32.const 64
          i32.add
          local.get 14
          i32.const 4
          i32.add
          i32.load
          local.tee 15
          i32.const 25
          i32.rotl
          local.get 15
          i32.const 14
          i32.rotl
          i32.xor
          local.get 15
          i32.const 3
          i32.shr_u
          i32.xor
          local.get 17
          i32.add
          local.get 14
          i32.const 36
          i32.add
          i32.load
          i32.add
          local.get 14
          i32.const 56
          i32.add
          i32.load
          local.tee 14
          i32.const 15
          i32.rotl
          local.get 14
          i32.const 13
          i32.rotl
          i32.xor
          local.get 14
          i32.const 10
          i32.shr_u
          i32.xor
          i32.add
          i32.store
          local.get 15
          local.set 17
          local.get 13
          i32.const 4
          i32.add
          local.tee 13
          i32.const 192
          i32.ne
          br_if 0 (;@3;)
        end
        i32.const 0
        local.set 13
        local.get 10
        local.set 18
        local.get 9
        local.set 19
        local.get 8
        local.set 20
        local.get 7
        local.set 14
        local.get 6
        local.set 21
        local.get 4
        local.set 17
        local.get 5
        local.set 22
        local.get 2
        local.set 15
        block  ;; label = @3
          loop  ;; label = @4
            local.get 17
            local.get 22
            i32.xor
            local.get 15
            i32.and
            local.get 17
            local.get 22
            i32.and
            i32.xor
            local.get 15
            i32.const 30
            i32.rotl
            local.get 15
            i32.const 19
            i32.rotl
            i32.xor
            local.get 15
            i32.const 10
            i32.rotl
            i32.xor
            i32.add
            local.get 14
            i32.const 26
            i32.rotl
            local.get 14
            i32.const 21
            i32.rotl
            i32.xor
            local.get 14
            i32.const 7
            i32.rotl
            i32.xor
            local.get 20
            local.get 14
            i32.and
            i32.add
            local.get 18
            i32.add
            local.get 19
            local.get 14
            i32.const -1
            i32.xor
            i32.and
            i32.add
            local.get 13
            i32.const 1024
            i32.add
            i32.load
            i32.add
            local.get 16
            i32.add
            local.tee 16
            i32.add
            local.set 23
            local.get 16
            local.get 21
            i32.add
            local.set 21
            local.get 13
            i32.const 252
            i32.eq
            br_if 1 (;@3;)
            local.get 3
            local.get 13
            i32.add
            i32.load
            local.set 16
            local.get 13
            i32.const 4
            i32.add
            local.set 13
            local.get 19
            local.set 18
            local.get 20
            local.set 19
            local.get 14
            local.set 20
            local.get 21
            local.set 14
            local.get 17
            local.set 21
            local.get 22
            local.set 17
            local.get 15
            local.set 22
            local.get 23
            local.set 15
            br 0 (;@4;)
          end
        end
        local.get 11
        i32.const 64
        i32.add
        local.set 11
        local.get 19
        local.get 10
        i32.add
        local.set 10
        local.get 20
        local.get 9
        i32.add
        local.set 9
        local.get 14
        local.get 8
        i32.add
        local.set 8
        local.get 21
        local.get 7
        i32.add
        local.set 7
        local.get 17
        local.get 6
        i32.add
        local.set 6
        local.get 22
        local.get 4
        i32.add
        local.set 4
        local.get 15
        local.get 5
        i32.add
        local.set 5
        local.get 23
        local.get 2
        i32.add
        local.set 2
        local.get 12
        i32.const 1
        i32.add
        local.tee 12
        local.get 0
        i32.ne
        br_if 0 (;@2;)
      end
    end
    local.get 1
    i32.const 256
    i32.add
    global.set $__stack_pointer
    local.get 2)
  (func $rounds (param i32) (result i32)
    (local i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)
    (local.set 1 (local.get 0))
    (local.set 3 (i32.or (local.get 1) (i32.const 4)))
    (local.set 16 (i32.load (local.get 1)))
    (local.set 18 (i32.const 0x5be0cd19)) (local.set 19 (i32.const 0x1f83d9ab)) (local.set 20 (i32.const 0x9b05688c))
    (local.set 14 (i32.const 0x510e527f)) (local.set 21 (i32.const 0xa54ff53a)) (local.set 17 (i32.const 0x3c6ef372))
    (local.set 22 (i32.const 0xbb67ae85)) (local.set 15 (i32.const 0x6a09e667))
        block  ;; label = @3
          loop  ;; label = @4
            local.get 17
            local.get 22
            i32.xor
            local.get 15
            i32.and
            local.get 17
            local.get 22
            i32.and
            i32.xor
            local.get 15
            i32.const 30
            i32.rotl
            local.get 15
            i32.const 19
            i32.rotl
            i32.xor
            local.get 15
            i32.const 10
            i32.rotl
            i32.xor
            i32.add
            local.get 14
            i32.const 26
            i32.rotl
            local.get 14
            i32.const 21
            i32.rotl
            i32.xor
            local.get 14
            i32.const 7
            i32.rotl
            i32.xor
            local.get 20
            local.get 14
            i32.and
            i32.add
            local.get 18
            i32.add
            local.get 19
            local.get 14
            i32.const -1
            i32.xor
            i32.and
            i32.add
            local.get 13
            i32.const 65400
            i32.add
            i32.load
            i32.add
            local.get 16
            i32.add
            local.tee 16
            i32.add
            local.set 23
            local.get 16
            local.get 21
            i32.add
            local.set 21
            local.get 13
            i32.const 252
            i32.eq
            br_if 1 (;@3;)
            local.get 3
            local.get 13
            i32.add
            i32.load
            local.set 16
            local.get 13
            i32.const 4
            i32.add
            local.set 13
            local.get 19
            local.set 18
            local.get 20
            local.set 19
            local.get 14
            local.set 20
            local.get 21
            local.set 14
            local.get 17
            local.set 21
            local.get 22
            local.set 17
            local.get 15
            local.set 22
            local.get 23
            local.set 15
            br 0 (;@4;)
          end
        end
    (i32.xor (local.get 15) (local.get 23)))
  (func $int_loop (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 1
    local.set 1
    block  ;; label = @1
      local.get 0
      i32.const 1
      i32.lt_s
      br_if 0 (;@1;)
      local.get 0
      i32.const 3
      i32.and
      local.set 2
      block  ;; label = @2
        block  ;; label = @3
          local.get 0
          i32.const -1
          i32.add
          i32.const 3
          i32.ge_u
          br_if 0 (;@3;)
          i32.const 1
          local.set 1
          i32.const 0
          local.set 0
          br 1 (;@2;)
        end
        local.get 0
        i32.const -4
        i32.and
        local.set 3
        i32.const 0
        local.set 0
        i32.const 1
        local.set 1
        loop  ;; label = @3
          local.get 0
          local.get 0
          local.get 0
          local.get 0
          local.get 1
          i32.const 31
          i32.mul
          i32.add
          local.get 1
          i32.const 7
          i32.shr_u
          i32.xor
          local.tee 1
          i32.const 31
          i32.mul
          i32.add
          i32.const 1
          i32.add
          local.get 1
          i32.const 7
          i32.shr_u
          i32.xor
          local.tee 1
          i32.const 31
          i32.mul
          i32.add
          i32.const 2
          i32.add
          local.get 1
          i32.const 7
          i32.shr_u
          i32.xor
          local.tee 1
          i32.const 31
          i32.mul
          i32.add
          i32.const 3
          i32.add
          local.get 1
          i32.const 7
          i32.shr_u
          i32.xor
          local.set 1
          local.get 3
          local.get 0
          i32.const 4
          i32.add
          local.tee 0
          i32.ne
          br_if 0 (;@3;)
        end
      end
      local.get 2
      i32.eqz
      br_if 0 (;@1;)
      loop  ;; label = @2
        local.get 0
        local.get 1
        i32.const 31
        i32.mul
        i32.add
        local.get 1
        i32.const 7
        i32.shr_u
        i32.xor
        local.set 1
        local.get 0
        i32.const 1
        i32.add
        local.set 0
        local.get 2
        i32.const -1
        i32.add
        local.tee 2
        br_if 0 (;@2;)
      end
    end
    local.get 1)

  (func $bytes (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 0
    local.set 1
    i32.const 1280
    local.set 2
    loop  ;; label = @1
      local.get 2
      local.get 0
      local.get 1
      i32.add
      local.tee 3
      i32.store8
      local.get 2
      i32.const 3
      i32.add
      local.get 3
      i32.const 21
      i32.add
      i32.store8
      local.get 2
      i32.const 2
      i32.add
      local.get 3
      i32.const 14
      i32.add
      i32.store8
      local.get 2
      i32.const 1
      i32.add
      local.get 3
      i32.const 7
      i32.add
      i32.store8
      local.get 2
      i32.const 4
      i32.add
      local.set 2
      local.get 1
      i32.const 28
      i32.add
      local.tee 1
      i32.const 28672
      i32.ne
      br_if 0 (;@1;)
    end
    i32.const 0
    local.set 3
    i32.const -4096
    local.set 2
    loop  ;; label = @1
      local.get 3
      local.get 2
      i32.const 5376
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5377
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5378
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5379
      i32.add
      i32.load8_u
      i32.add
      local.set 3
      local.get 2
      i32.const 4
      i32.add
      local.tee 2
      br_if 0 (;@1;)
    end
    local.get 3)
  (func $bytes_w (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 0
    local.set 1
    i32.const 61441
    local.set 2
    loop  ;; label = @1
      local.get 2
      local.get 0
      local.get 1
      i32.add
      local.tee 3
      i32.store8
      local.get 2
      i32.const 3
      i32.add
      local.get 3
      i32.const 21
      i32.add
      i32.store8
      local.get 2
      i32.const 2
      i32.add
      local.get 3
      i32.const 14
      i32.add
      i32.store8
      local.get 2
      i32.const 1
      i32.add
      local.get 3
      i32.const 7
      i32.add
      i32.store8
      local.get 2
      i32.const 4
      i32.add
      local.set 2
      local.get 1
      i32.const 28
      i32.add
      local.tee 1
      i32.const 28672
      i32.ne
      br_if 0 (;@1;)
    end
    i32.const 0
    local.set 3
    i32.const -4096
    local.set 2
    loop  ;; label = @1
      local.get 3
      local.get 2
      i32.const 5376
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5377
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5378
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5379
      i32.add
      i32.load8_u
      i32.add
      local.set 3
      local.get 2
      i32.const 4
      i32.add
      local.tee 2
      br_if 0 (;@1;)
    end
    local.get 3)
  (func $bytes_w_first (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 0
    local.set 1
    i32.const 61444
    local.set 2
    loop  ;; label = @1
      local.get 2
      local.get 0
      local.get 1
      i32.add
      local.tee 3
      i32.store8
      local.get 2
      i32.const 3
      i32.add
      local.get 3
      i32.const 21
      i32.add
      i32.store8
      local.get 2
      i32.const 2
      i32.add
      local.get 3
      i32.const 14
      i32.add
      i32.store8
      local.get 2
      i32.const 1
      i32.add
      local.get 3
      i32.const 7
      i32.add
      i32.store8
      local.get 2
      i32.const 4
      i32.add
      local.set 2
      local.get 1
      i32.const 28
      i32.add
      local.tee 1
      i32.const 28672
      i32.ne
      br_if 0 (;@1;)
    end
    i32.const 0
    local.set 3
    i32.const -4096
    local.set 2
    loop  ;; label = @1
      local.get 3
      local.get 2
      i32.const 5376
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5377
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5378
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 5379
      i32.add
      i32.load8_u
      i32.add
      local.set 3
      local.get 2
      i32.const 4
      i32.add
      local.tee 2
      br_if 0 (;@1;)
    end
    local.get 3)
  (func $bytes_r0 (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 0
    local.set 1
    i32.const 1280
    local.set 2
    loop  ;; label = @1
      local.get 2
      local.get 0
      local.get 1
      i32.add
      local.tee 3
      i32.store8
      local.get 2
      i32.const 3
      i32.add
      local.get 3
      i32.const 21
      i32.add
      i32.store8
      local.get 2
      i32.const 2
      i32.add
      local.get 3
      i32.const 14
      i32.add
      i32.store8
      local.get 2
      i32.const 1
      i32.add
      local.get 3
      i32.const 7
      i32.add
      i32.store8
      local.get 2
      i32.const 4
      i32.add
      local.set 2
      local.get 1
      i32.const 28
      i32.add
      local.tee 1
      i32.const 28672
      i32.ne
      br_if 0 (;@1;)
    end
    i32.const 0
    local.set 3
    i32.const -4096
    local.set 2
    loop  ;; label = @1
      local.get 3
      local.get 2
      i32.const 65537
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65538
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65539
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65540
      i32.add
      i32.load8_u
      i32.add
      local.set 3
      local.get 2
      i32.const 4
      i32.add
      local.tee 2
      br_if 0 (;@1;)
    end
    local.get 3)
  (func $bytes_r1 (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 0
    local.set 1
    i32.const 1280
    local.set 2
    loop  ;; label = @1
      local.get 2
      local.get 0
      local.get 1
      i32.add
      local.tee 3
      i32.store8
      local.get 2
      i32.const 3
      i32.add
      local.get 3
      i32.const 21
      i32.add
      i32.store8
      local.get 2
      i32.const 2
      i32.add
      local.get 3
      i32.const 14
      i32.add
      i32.store8
      local.get 2
      i32.const 1
      i32.add
      local.get 3
      i32.const 7
      i32.add
      i32.store8
      local.get 2
      i32.const 4
      i32.add
      local.set 2
      local.get 1
      i32.const 28
      i32.add
      local.tee 1
      i32.const 28672
      i32.ne
      br_if 0 (;@1;)
    end
    i32.const 0
    local.set 3
    i32.const -4096
    local.set 2
    loop  ;; label = @1
      local.get 3
      local.get 2
      i32.const 65538
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65539
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65540
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65541
      i32.add
      i32.load8_u
      i32.add
      local.set 3
      local.get 2
      i32.const 4
      i32.add
      local.tee 2
      br_if 0 (;@1;)
    end
    local.get 3)
  (func $bytes_r2 (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 0
    local.set 1
    i32.const 1280
    local.set 2
    loop  ;; label = @1
      local.get 2
      local.get 0
      local.get 1
      i32.add
      local.tee 3
      i32.store8
      local.get 2
      i32.const 3
      i32.add
      local.get 3
      i32.const 21
      i32.add
      i32.store8
      local.get 2
      i32.const 2
      i32.add
      local.get 3
      i32.const 14
      i32.add
      i32.store8
      local.get 2
      i32.const 1
      i32.add
      local.get 3
      i32.const 7
      i32.add
      i32.store8
      local.get 2
      i32.const 4
      i32.add
      local.set 2
      local.get 1
      i32.const 28
      i32.add
      local.tee 1
      i32.const 28672
      i32.ne
      br_if 0 (;@1;)
    end
    i32.const 0
    local.set 3
    i32.const -4096
    local.set 2
    loop  ;; label = @1
      local.get 3
      local.get 2
      i32.const 65539
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65540
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65541
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65542
      i32.add
      i32.load8_u
      i32.add
      local.set 3
      local.get 2
      i32.const 4
      i32.add
      local.tee 2
      br_if 0 (;@1;)
    end
    local.get 3)
  (func $bytes_r3 (param i32) (result i32)
    (local i32 i32 i32)
    i32.const 0
    local.set 1
    i32.const 1280
    local.set 2
    loop  ;; label = @1
      local.get 2
      local.get 0
      local.get 1
      i32.add
      local.tee 3
      i32.store8
      local.get 2
      i32.const 3
      i32.add
      local.get 3
      i32.const 21
      i32.add
      i32.store8
      local.get 2
      i32.const 2
      i32.add
      local.get 3
      i32.const 14
      i32.add
      i32.store8
      local.get 2
      i32.const 1
      i32.add
      local.get 3
      i32.const 7
      i32.add
      i32.store8
      local.get 2
      i32.const 4
      i32.add
      local.set 2
      local.get 1
      i32.const 28
      i32.add
      local.tee 1
      i32.const 28672
      i32.ne
      br_if 0 (;@1;)
    end
    i32.const 0
    local.set 3
    i32.const -4096
    local.set 2
    loop  ;; label = @1
      local.get 3
      local.get 2
      i32.const 65540
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65541
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65542
      i32.add
      i32.load8_u
      i32.add
      local.get 2
      i32.const 65543
      i32.add
      i32.load8_u
      i32.add
      local.set 3
      local.get 2
      i32.const 4
      i32.add
      local.tee 2
      br_if 0 (;@1;)
    end
    local.get 3)
  (func (export "bytes") (result i32) (call $bytes (i32.const 5)))
  (func (export "bytes_w") (result i32) (call $bytes_w (i32.const 5)))
  (func (export "bytes_w_first") (result i32) (call $bytes_w_first (i32.const 5)))
  (func (export "bytes_r0") (result i32) (call $bytes_r0 (i32.const 5)))
  (func (export "bytes_r1") (result i32) (call $bytes_r1 (i32.const 5)))
  (func (export "bytes_r2") (result i32) (call $bytes_r2 (i32.const 5)))
  (func (export "bytes_r3") (result i32) (call $bytes_r3 (i32.const 5)))
  ;; wasm-interp runs every export in one instance: these set what they read.
  (func $sha_at (param $blocks i32) (param $buf i32) (param $sp i32) (result i32)
    (global.set $buf (local.get $buf)) (global.set $__stack_pointer (local.get $sp))
    (memory.fill (i32.const 1024) (i32.const 0x5a) (i32.const 448))
    (call $sha256 (local.get $blocks)))
  (func (export "sha256_blocks") (result i32) (call $sha_at (i32.const 3) (i32.const 1280) (i32.const 8192)))
  (func (export "sha256_swap_load_trap") (result i32) (call $sha_at (i32.const 3) (i32.const 65378) (i32.const 8192)))
  (func (export "sha256_swap_store_trap") (result i32) (call $sha_at (i32.const 1) (i32.const 1280) (i32.const 65786)))
  (func (export "sha256_schedule_store_trap") (result i32) (call $sha_at (i32.const 1) (i32.const 1280) (i32.const 65636)))
  (func (export "rounds_constant_trap") (result i32) (call $rounds (i32.const 4096)))
  (func (export "rounds_w_trap") (result i32) (call $rounds (i32.const 65400)))
  (func (export "int_loop") (result i32) (call $int_loop (i32.const 1003)))
  (func $mandelbrot (param i32) (result i32)
    (local f64 f64 i32 i32 f64 f64 i32 f64 f64 i32 f64 f64 f64 i32 f64)
    block  ;; label = @1
      local.get 0
      i32.const 1
      i32.ge_s
      br_if 0 (;@1;)
      i32.const 0
      return
    end
    local.get 0
    f64.convert_i32_s
    local.set 1
    f64.const 0x0p+0 (;=0;)
    local.set 2
    i32.const 0
    local.set 3
    i32.const 0
    local.set 4
    loop  ;; label = @1
      local.get 2
      f64.const 0x1.8p+1 (;=3;)
      f64.mul
      local.get 1
      f64.div
      f64.const -0x1.8p+0 (;=-1.5;)
      f64.add
      local.set 5
      f64.const 0x0p+0 (;=0;)
      local.set 6
      i32.const 0
      local.set 7
      loop  ;; label = @2
        local.get 6
        f64.const 0x1.8p+1 (;=3;)
        f64.mul
        local.get 1
        f64.div
        f64.const -0x1p+1 (;=-2;)
        f64.add
        local.set 8
        f64.const 0x0p+0 (;=0;)
        local.set 9
        i32.const 0
        local.set 10
        f64.const 0x0p+0 (;=0;)
        local.set 11
        block  ;; label = @3
          loop  ;; label = @4
            block  ;; label = @5
              local.get 11
              local.get 11
              f64.mul
              local.tee 12
              local.get 9
              local.get 9
              f64.mul
              local.tee 13
              f64.add
              f64.const 0x1p+2 (;=4;)
              f64.lt
              br_if 0 (;@5;)
              local.get 10
              local.set 14
              br 2 (;@3;)
            end
            block  ;; label = @5
              local.get 8
              local.get 12
              local.get 13
              f64.sub
              f64.add
              local.tee 12
              local.get 12
              f64.mul
              local.tee 13
              local.get 11
              local.get 11
              f64.add
              local.get 9
              f64.mul
              local.get 5
              f64.add
              local.tee 11
              local.get 11
              f64.mul
              local.tee 15
              f64.add
              f64.const 0x1p+2 (;=4;)
              f64.lt
              i32.eqz
              br_if 0 (;@5;)
              local.get 12
              local.get 12
              f64.add
              local.get 11
              f64.mul
              local.get 5
              f64.add
              local.set 9
              local.get 8
              local.get 13
              local.get 15
              f64.sub
              f64.add
              local.set 11
              i32.const 256
              local.set 14
              local.get 10
              i32.const 2
              i32.add
              local.tee 10
              i32.const 256
              i32.ne
              br_if 1 (;@4;)
              br 2 (;@3;)
            end
          end
          local.get 10
          i32.const 1
          i32.add
          local.set 14
        end
        local.get 6
        f64.const 0x1p+0 (;=1;)
        f64.add
        local.set 6
        local.get 14
        local.get 3
        i32.add
        local.set 3
        local.get 7
        i32.const 1
        i32.add
        local.tee 7
        local.get 0
        i32.ne
        br_if 0 (;@2;)
      end
      local.get 2
      f64.const 0x1p+0 (;=1;)
      f64.add
      local.set 2
      local.get 4
      i32.const 1
      i32.add
      local.tee 4
      local.get 0
      i32.ne
      br_if 0 (;@1;)
    end
    local.get 3)
  (func (export "mandelbrot") (result i32) (call $mandelbrot (i32.const 12)))
  ;; SHA-256's sigma functions alone, added to a value and xored with one (their rotations are a
  ;; handler's constants), and the same shapes with other rotations.
  (func (export "sigma_big0") (result i32) (local $x i32) (local $y i32) (local $a i32) (local $b i32) (local $c i32)
    (local.set $x (i32.const 0x6a09e667)) (local.set $y (i32.const 0x510e527f))
    (local.set $a (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 30)) (i32.rotl (local.get $x) (i32.const 19))) (i32.rotl (local.get $x) (i32.const 10))))
    (local.set $b (i32.add (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 30)) (i32.rotl (local.get $x) (i32.const 19))) (i32.rotl (local.get $x) (i32.const 10)))))
    (local.set $c (i32.xor (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 30)) (i32.rotl (local.get $x) (i32.const 19))) (i32.rotl (local.get $x) (i32.const 10)))))
    (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.sub (local.get $b) (local.get $c))))
  (func (export "sigma_big1") (result i32) (local $x i32) (local $y i32) (local $a i32) (local $b i32) (local $c i32)
    (local.set $x (i32.const 0x6a09e667)) (local.set $y (i32.const 0x510e527f))
    (local.set $a (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 26)) (i32.rotl (local.get $x) (i32.const 21))) (i32.rotl (local.get $x) (i32.const 7))))
    (local.set $b (i32.add (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 26)) (i32.rotl (local.get $x) (i32.const 21))) (i32.rotl (local.get $x) (i32.const 7)))))
    (local.set $c (i32.xor (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 26)) (i32.rotl (local.get $x) (i32.const 21))) (i32.rotl (local.get $x) (i32.const 7)))))
    (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.sub (local.get $b) (local.get $c))))
  (func (export "sigma_small0") (result i32) (local $x i32) (local $y i32) (local $a i32) (local $b i32) (local $c i32)
    (local.set $x (i32.const 0x6a09e667)) (local.set $y (i32.const 0x510e527f))
    (local.set $a (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 25)) (i32.rotl (local.get $x) (i32.const 14))) (i32.shr_u (local.get $x) (i32.const 3))))
    (local.set $b (i32.add (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 25)) (i32.rotl (local.get $x) (i32.const 14))) (i32.shr_u (local.get $x) (i32.const 3)))))
    (local.set $c (i32.xor (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 25)) (i32.rotl (local.get $x) (i32.const 14))) (i32.shr_u (local.get $x) (i32.const 3)))))
    (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.sub (local.get $b) (local.get $c))))
  (func (export "sigma_small1") (result i32) (local $x i32) (local $y i32) (local $a i32) (local $b i32) (local $c i32)
    (local.set $x (i32.const 0x6a09e667)) (local.set $y (i32.const 0x510e527f))
    (local.set $a (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 15)) (i32.rotl (local.get $x) (i32.const 13))) (i32.shr_u (local.get $x) (i32.const 10))))
    (local.set $b (i32.add (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 15)) (i32.rotl (local.get $x) (i32.const 13))) (i32.shr_u (local.get $x) (i32.const 10)))))
    (local.set $c (i32.xor (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 15)) (i32.rotl (local.get $x) (i32.const 13))) (i32.shr_u (local.get $x) (i32.const 10)))))
    (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.sub (local.get $b) (local.get $c))))
  (func (export "sigma_other") (result i32) (local $x i32) (local $y i32) (local $a i32) (local $b i32) (local $c i32)
    (local.set $x (i32.const 0x6a09e667)) (local.set $y (i32.const 0x510e527f))
    (local.set $a (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 29)) (i32.rotl (local.get $x) (i32.const 18))) (i32.rotl (local.get $x) (i32.const 9))))
    (local.set $b (i32.add (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 29)) (i32.rotl (local.get $x) (i32.const 18))) (i32.rotl (local.get $x) (i32.const 9)))))
    (local.set $c (i32.xor (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 29)) (i32.rotl (local.get $x) (i32.const 18))) (i32.rotl (local.get $x) (i32.const 9)))))
    (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.sub (local.get $b) (local.get $c))))
  (func (export "sigma_other_shr") (result i32) (local $x i32) (local $y i32) (local $a i32) (local $b i32) (local $c i32)
    (local.set $x (i32.const 0x6a09e667)) (local.set $y (i32.const 0x510e527f))
    (local.set $a (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 24)) (i32.rotl (local.get $x) (i32.const 13))) (i32.shr_u (local.get $x) (i32.const 4))))
    (local.set $b (i32.add (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 24)) (i32.rotl (local.get $x) (i32.const 13))) (i32.shr_u (local.get $x) (i32.const 4)))))
    (local.set $c (i32.xor (local.get $y) (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 24)) (i32.rotl (local.get $x) (i32.const 13))) (i32.shr_u (local.get $x) (i32.const 4)))))
    (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.sub (local.get $b) (local.get $c))))
;; A constant first operand of a comparison (mirrored) or of an integer operation that commutes, as
;; an immediate; each comparison's result is one bit of the answer, for operands below, at and above
;; the constant (unsigned and signed apart, NaNs and zeros of both signs).
  (func (export "const_first_cmp_i32") (result i32) (local $x i32) (local $y i32) (local $z i32) (local $r i32)
    (local.set $x (i32.const -1)) (local.set $y (i32.const 5)) (local.set $z (i32.const 6))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.eq (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ne (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.lt_s (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.lt_u (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.gt_s (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.gt_u (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.le_s (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.le_u (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ge_s (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ge_u (i32.const 5) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.eq (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ne (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.lt_s (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.lt_u (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.gt_s (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.gt_u (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.le_s (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.le_u (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ge_s (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ge_u (i32.const 5) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.eq (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ne (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.lt_s (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.lt_u (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.gt_s (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.gt_u (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.le_s (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.le_u (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ge_s (i32.const 5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i32.ge_u (i32.const 5) (local.get $z))))
    (local.get $r))
  (func (export "const_first_cmp_i64") (result i32) (local $x i64) (local $y i64) (local $z i64) (local $r i32)
    (local.set $x (i64.const -1)) (local.set $y (i64.const 0x500000000)) (local.set $z (i64.const 0x500000001))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.eq (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ne (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.lt_s (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.lt_u (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.gt_s (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.gt_u (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.le_s (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.le_u (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ge_s (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ge_u (i64.const 0x500000000) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.eq (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ne (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.lt_s (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.lt_u (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.gt_s (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.gt_u (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.le_s (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.le_u (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ge_s (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ge_u (i64.const 0x500000000) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.eq (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ne (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.lt_s (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.lt_u (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.gt_s (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.gt_u (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.le_s (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.le_u (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ge_s (i64.const 0x500000000) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (i64.ge_u (i64.const 0x500000000) (local.get $z))))
    (local.get $r))
  (func (export "const_first_cmp_f32") (result i32) (local $x f32) (local $y f32) (local $z f32) (local $w f32) (local $r i32)
    (local.set $x (f32.const nan)) (local.set $y (f32.const -0)) (local.set $z (f32.const 1.5)) (local.set $w (f32.const -inf))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.eq (f32.const 0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ne (f32.const 0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.lt (f32.const 0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.gt (f32.const 0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.le (f32.const 0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ge (f32.const 0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.eq (f32.const 0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ne (f32.const 0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.lt (f32.const 0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.gt (f32.const 0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.le (f32.const 0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ge (f32.const 0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.eq (f32.const 0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ne (f32.const 0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.lt (f32.const 0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.gt (f32.const 0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.le (f32.const 0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ge (f32.const 0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.eq (f32.const 0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ne (f32.const 0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.lt (f32.const 0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.gt (f32.const 0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.le (f32.const 0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ge (f32.const 0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.eq (f32.const 1.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ne (f32.const 1.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.lt (f32.const 1.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.gt (f32.const 1.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.le (f32.const 1.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f32.ge (f32.const 1.5) (local.get $z))))
    (local.get $r))
  (func (export "const_first_cmp_f64") (result i32) (local $x f64) (local $y f64) (local $z f64) (local $w f64) (local $r i32)
    (local.set $x (f64.const -nan:0x8000000000001)) (local.set $y (f64.const 0)) (local.set $z (f64.const -2.5)) (local.set $w (f64.const inf))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.eq (f64.const -0.0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ne (f64.const -0.0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.lt (f64.const -0.0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.gt (f64.const -0.0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.le (f64.const -0.0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ge (f64.const -0.0) (local.get $x))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.eq (f64.const -0.0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ne (f64.const -0.0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.lt (f64.const -0.0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.gt (f64.const -0.0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.le (f64.const -0.0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ge (f64.const -0.0) (local.get $y))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.eq (f64.const -0.0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ne (f64.const -0.0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.lt (f64.const -0.0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.gt (f64.const -0.0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.le (f64.const -0.0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ge (f64.const -0.0) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.eq (f64.const -0.0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ne (f64.const -0.0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.lt (f64.const -0.0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.gt (f64.const -0.0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.le (f64.const -0.0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ge (f64.const -0.0) (local.get $w))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.eq (f64.const -2.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ne (f64.const -2.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.lt (f64.const -2.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.gt (f64.const -2.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.le (f64.const -2.5) (local.get $z))))
    (local.set $r (i32.or (i32.shl (local.get $r) (i32.const 1)) (f64.ge (f64.const -2.5) (local.get $z))))
    (local.get $r))
  (func (export "const_first_ops_i32") (result i32) (local $x i32) (local $p i32)
    (local.set $x (i32.const 0x12345678)) (local.set $p (i32.const 2))
    (i32.xor
      (i32.add (i32.add (i32.const -7) (local.get $x)) (i32.mul (i32.const 0x01000193) (local.get $x)))
      (i32.add
        (i32.add (i32.and (i32.const 0xff00ff) (local.get $x)) (i32.or (i32.const 0x80000001) (local.get $x)))
        (i32.add (i32.add (i32.const 0x7fffffff) (i32.add (local.get $x) (i32.const 3)))
                 (i32.add (i32.const 9) (i32.load8_u (i32.add (local.get $p) (i32.const 1))))))))
  (func (export "const_first_ops_i64") (result i64) (local $x i64)
    (local.set $x (i64.const 0x123456789abcdef0))
    (i64.xor (i64.add (i64.const -7) (local.get $x))
      (i64.add (i64.mul (i64.const 0x100000001b3) (local.get $x))
        (i64.add (i64.and (i64.const 0xff00ff00ff) (local.get $x))
          (i64.add (i64.or (i64.const 0x8000000000000001) (local.get $x)) (i64.xor (i64.const -1) (local.get $x)))))))
  (func (export "const_first_branches") (result i32) (local $x i32) (local $d f64) (local $r i32)
    (local.set $x (i32.const -3)) (local.set $d (f64.const nan))
    (if (i32.lt_s (i32.const -4) (local.get $x)) (then (local.set $r (i32.const 1))))
    (if (i32.lt_u (i32.const -4) (local.get $x)) (then (local.set $r (i32.or (local.get $r) (i32.const 2)))))
    (if (i32.ge_u (i32.const 5) (local.get $x)) (then (local.set $r (i32.or (local.get $r) (i32.const 4)))))
    (if (f64.lt (f64.const 1) (local.get $d)) (then (local.set $r (i32.or (local.get $r) (i32.const 8)))))
    (if (f64.ge (f64.const 1) (local.get $d)) (then (local.set $r (i32.or (local.get $r) (i32.const 16)))))
    (if (f64.ne (f64.const 1) (local.get $d)) (then (local.set $r (i32.or (local.get $r) (i32.const 32)))))
    (block $out
      (loop $l
        (local.set $x (i32.add (local.get $x) (i32.const 1)))
        (br_if $out (i32.le_s (i32.const 4) (local.get $x)))
        (local.set $r (i32.add (local.get $r) (i32.const 64)))
        (br $l)))
    (local.get $r))
  ;; Copies down a row of locals, each into the one the copy before read: chains of 4 to 9 copies
  ;; and then a jump; 11 in a row (longer than one operation holds) and without a jump; one that
  ;; reads back the slot its first copy wrote (a rotation through a spare local).
  (func (export "copy_chain_4") (result i32) (local $v0 i32) (local $v1 i32) (local $v2 i32) (local $v3 i32) (local $v4 i32) (local $v5 i32) (local $v6 i32) (local $v7 i32) (local $v8 i32) (local $v9 i32) (local $v10 i32) (local $v11 i32) (local $i i32) (local $acc i32)
    (local.set $v0 (i32.const 4096)) (local.set $v1 (i32.const 8199)) (local.set $v2 (i32.const 12302)) (local.set $v3 (i32.const 16405)) (local.set $v4 (i32.const 20508)) (local.set $v5 (i32.const 24611)) (local.set $v6 (i32.const 28714)) (local.set $v7 (i32.const 32817)) (local.set $v8 (i32.const 36920)) (local.set $v9 (i32.const 41023)) (local.set $v10 (i32.const 45126)) (local.set $v11 (i32.const 49229))
    (block $out (loop $l
      (br_if $out (i32.eq (local.get $i) (i32.const 13)))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $v0)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (local.set $v4 (i32.xor (local.get $v4) (i32.mul (local.get $i) (i32.const 0x9e3779b9))))
      (local.set $v0 (local.get $v1)) (local.set $v1 (local.get $v2)) (local.set $v2 (local.get $v3)) (local.set $v3 (local.get $v4))
      (br $l)))
    (i32.add (local.get $acc) (i32.mul (local.get $v4) (i32.const 3))))
  (func (export "copy_chain_5") (result i32) (local $v0 i32) (local $v1 i32) (local $v2 i32) (local $v3 i32) (local $v4 i32) (local $v5 i32) (local $v6 i32) (local $v7 i32) (local $v8 i32) (local $v9 i32) (local $v10 i32) (local $v11 i32) (local $i i32) (local $acc i32)
    (local.set $v0 (i32.const 4096)) (local.set $v1 (i32.const 8199)) (local.set $v2 (i32.const 12302)) (local.set $v3 (i32.const 16405)) (local.set $v4 (i32.const 20508)) (local.set $v5 (i32.const 24611)) (local.set $v6 (i32.const 28714)) (local.set $v7 (i32.const 32817)) (local.set $v8 (i32.const 36920)) (local.set $v9 (i32.const 41023)) (local.set $v10 (i32.const 45126)) (local.set $v11 (i32.const 49229))
    (block $out (loop $l
      (br_if $out (i32.eq (local.get $i) (i32.const 13)))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $v0)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (local.set $v5 (i32.xor (local.get $v5) (i32.mul (local.get $i) (i32.const 0x9e3779b9))))
      (local.set $v0 (local.get $v1)) (local.set $v1 (local.get $v2)) (local.set $v2 (local.get $v3)) (local.set $v3 (local.get $v4)) (local.set $v4 (local.get $v5))
      (br $l)))
    (i32.add (local.get $acc) (i32.mul (local.get $v5) (i32.const 3))))
  (func (export "copy_chain_6") (result i32) (local $v0 i32) (local $v1 i32) (local $v2 i32) (local $v3 i32) (local $v4 i32) (local $v5 i32) (local $v6 i32) (local $v7 i32) (local $v8 i32) (local $v9 i32) (local $v10 i32) (local $v11 i32) (local $i i32) (local $acc i32)
    (local.set $v0 (i32.const 4096)) (local.set $v1 (i32.const 8199)) (local.set $v2 (i32.const 12302)) (local.set $v3 (i32.const 16405)) (local.set $v4 (i32.const 20508)) (local.set $v5 (i32.const 24611)) (local.set $v6 (i32.const 28714)) (local.set $v7 (i32.const 32817)) (local.set $v8 (i32.const 36920)) (local.set $v9 (i32.const 41023)) (local.set $v10 (i32.const 45126)) (local.set $v11 (i32.const 49229))
    (block $out (loop $l
      (br_if $out (i32.eq (local.get $i) (i32.const 13)))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $v0)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (local.set $v6 (i32.xor (local.get $v6) (i32.mul (local.get $i) (i32.const 0x9e3779b9))))
      (local.set $v0 (local.get $v1)) (local.set $v1 (local.get $v2)) (local.set $v2 (local.get $v3)) (local.set $v3 (local.get $v4)) (local.set $v4 (local.get $v5)) (local.set $v5 (local.get $v6))
      (br $l)))
    (i32.add (local.get $acc) (i32.mul (local.get $v6) (i32.const 3))))
  (func (export "copy_chain_7") (result i32) (local $v0 i32) (local $v1 i32) (local $v2 i32) (local $v3 i32) (local $v4 i32) (local $v5 i32) (local $v6 i32) (local $v7 i32) (local $v8 i32) (local $v9 i32) (local $v10 i32) (local $v11 i32) (local $i i32) (local $acc i32)
    (local.set $v0 (i32.const 4096)) (local.set $v1 (i32.const 8199)) (local.set $v2 (i32.const 12302)) (local.set $v3 (i32.const 16405)) (local.set $v4 (i32.const 20508)) (local.set $v5 (i32.const 24611)) (local.set $v6 (i32.const 28714)) (local.set $v7 (i32.const 32817)) (local.set $v8 (i32.const 36920)) (local.set $v9 (i32.const 41023)) (local.set $v10 (i32.const 45126)) (local.set $v11 (i32.const 49229))
    (block $out (loop $l
      (br_if $out (i32.eq (local.get $i) (i32.const 13)))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $v0)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (local.set $v7 (i32.xor (local.get $v7) (i32.mul (local.get $i) (i32.const 0x9e3779b9))))
      (local.set $v0 (local.get $v1)) (local.set $v1 (local.get $v2)) (local.set $v2 (local.get $v3)) (local.set $v3 (local.get $v4)) (local.set $v4 (local.get $v5)) (local.set $v5 (local.get $v6)) (local.set $v6 (local.get $v7))
      (br $l)))
    (i32.add (local.get $acc) (i32.mul (local.get $v7) (i32.const 3))))
  (func (export "copy_chain_8") (result i32) (local $v0 i32) (local $v1 i32) (local $v2 i32) (local $v3 i32) (local $v4 i32) (local $v5 i32) (local $v6 i32) (local $v7 i32) (local $v8 i32) (local $v9 i32) (local $v10 i32) (local $v11 i32) (local $i i32) (local $acc i32)
    (local.set $v0 (i32.const 4096)) (local.set $v1 (i32.const 8199)) (local.set $v2 (i32.const 12302)) (local.set $v3 (i32.const 16405)) (local.set $v4 (i32.const 20508)) (local.set $v5 (i32.const 24611)) (local.set $v6 (i32.const 28714)) (local.set $v7 (i32.const 32817)) (local.set $v8 (i32.const 36920)) (local.set $v9 (i32.const 41023)) (local.set $v10 (i32.const 45126)) (local.set $v11 (i32.const 49229))
    (block $out (loop $l
      (br_if $out (i32.eq (local.get $i) (i32.const 13)))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $v0)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (local.set $v8 (i32.xor (local.get $v8) (i32.mul (local.get $i) (i32.const 0x9e3779b9))))
      (local.set $v0 (local.get $v1)) (local.set $v1 (local.get $v2)) (local.set $v2 (local.get $v3)) (local.set $v3 (local.get $v4)) (local.set $v4 (local.get $v5)) (local.set $v5 (local.get $v6)) (local.set $v6 (local.get $v7)) (local.set $v7 (local.get $v8))
      (br $l)))
    (i32.add (local.get $acc) (i32.mul (local.get $v8) (i32.const 3))))
  (func (export "copy_chain_9") (result i32) (local $v0 i32) (local $v1 i32) (local $v2 i32) (local $v3 i32) (local $v4 i32) (local $v5 i32) (local $v6 i32) (local $v7 i32) (local $v8 i32) (local $v9 i32) (local $v10 i32) (local $v11 i32) (local $i i32) (local $acc i32)
    (local.set $v0 (i32.const 4096)) (local.set $v1 (i32.const 8199)) (local.set $v2 (i32.const 12302)) (local.set $v3 (i32.const 16405)) (local.set $v4 (i32.const 20508)) (local.set $v5 (i32.const 24611)) (local.set $v6 (i32.const 28714)) (local.set $v7 (i32.const 32817)) (local.set $v8 (i32.const 36920)) (local.set $v9 (i32.const 41023)) (local.set $v10 (i32.const 45126)) (local.set $v11 (i32.const 49229))
    (block $out (loop $l
      (br_if $out (i32.eq (local.get $i) (i32.const 13)))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $v0)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (local.set $v9 (i32.xor (local.get $v9) (i32.mul (local.get $i) (i32.const 0x9e3779b9))))
      (local.set $v0 (local.get $v1)) (local.set $v1 (local.get $v2)) (local.set $v2 (local.get $v3)) (local.set $v3 (local.get $v4)) (local.set $v4 (local.get $v5)) (local.set $v5 (local.get $v6)) (local.set $v6 (local.get $v7)) (local.set $v7 (local.get $v8)) (local.set $v8 (local.get $v9))
      (br $l)))
    (i32.add (local.get $acc) (i32.mul (local.get $v9) (i32.const 3))))
  (func (export "copy_chain_11") (result i32) (local $v0 i32) (local $v1 i32) (local $v2 i32) (local $v3 i32) (local $v4 i32) (local $v5 i32) (local $v6 i32) (local $v7 i32) (local $v8 i32) (local $v9 i32) (local $v10 i32) (local $v11 i32) (local $i i32) (local $acc i32)
    (local.set $v0 (i32.const 4096)) (local.set $v1 (i32.const 8199)) (local.set $v2 (i32.const 12302)) (local.set $v3 (i32.const 16405)) (local.set $v4 (i32.const 20508)) (local.set $v5 (i32.const 24611)) (local.set $v6 (i32.const 28714)) (local.set $v7 (i32.const 32817)) (local.set $v8 (i32.const 36920)) (local.set $v9 (i32.const 41023)) (local.set $v10 (i32.const 45126)) (local.set $v11 (i32.const 49229))
    (loop $l
      (local.set $v11 (i32.add (local.get $v11) (i32.mul (local.get $i) (i32.const 0x01000193))))
      (local.set $v0 (local.get $v1)) (local.set $v1 (local.get $v2)) (local.set $v2 (local.get $v3)) (local.set $v3 (local.get $v4)) (local.set $v4 (local.get $v5)) (local.set $v5 (local.get $v6)) (local.set $v6 (local.get $v7)) (local.set $v7 (local.get $v8)) (local.set $v8 (local.get $v9)) (local.set $v9 (local.get $v10)) (local.set $v10 (local.get $v11))
      (local.set $acc (i32.xor (i32.mul (local.get $acc) (i32.const 7)) (i32.add (local.get $v0) (local.get $v9))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.ne (local.get $i) (i32.const 17))))
    (i32.add (local.get $acc) (local.get $v10)))
  (func (export "copy_chain_rotate") (result i32) (local $t i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $i i32) (local $acc i32)
    (local.set $a (i32.const 3)) (local.set $b (i32.const 50)) (local.set $c (i32.const 700)) (local.set $d (i32.const 9000))
    (block $out (loop $l
      (br_if $out (i32.eq (local.get $i) (i32.const 10)))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 10)) (local.get $a)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (local.set $t (local.get $a)) (local.set $a (local.get $b)) (local.set $b (local.get $c))
      (local.set $c (local.get $d)) (local.set $d (local.get $t))
      (br $l)))
    (i32.add (local.get $acc) (local.get $t)))
)

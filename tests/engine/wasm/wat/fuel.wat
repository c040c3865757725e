;; Loops of the shapes compiled code has, for comparing runs in one piece with runs in small fuel
;; slices: stores of a sum, loads added up, rotations, copies before the back jump, direct and
;; indirect calls, a br_table, a value carried by br_if, a bulk fill, float work, and a trap in the
;; middle of a block once the address leaves the memory; byte stores and loads of an unrolled loop,
;; whose pairs run as one operation, leaving the memory in the first or the second of a pair.
(module
  (memory (export "memory") 1)
  (data (i32.const 65300) "\81\92\f3\04\a5\06\77\e8")
  (table 2 funcref)
  (elem (i32.const 0) $mix $sum)
  (type $t (func (param i32 i32) (result i32)))
  (func $mix (param $x i32) (param $y i32) (result i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32)
    (local.set $a (i32.xor (i32.xor (i32.rotl (local.get $x) (i32.const 7)) (i32.rotl (local.get $x) (i32.const 13)))
                           (i32.rotl (local.get $x) (i32.const 22))))
    (local.set $b (i32.xor (i32.xor (i32.rotl (local.get $y) (i32.const 3)) (i32.rotl (local.get $y) (i32.const 9)))
                           (i32.shr_u (local.get $y) (i32.const 5))))
    (i32.add (i32.add (local.get $a) (i32.and (local.get $x) (local.get $y)))
             (i32.xor (local.get $b) (i32.shl (local.get $x) (i32.const 2)))))
  (func $sum (param $x i32) (param $y i32) (result i32) (i32.sub (i32.add (local.get $x) (i32.const 3)) (local.get $y)))
  (func (export "walk") (param $n i32) (param $step i32) (result i32)
    (local $i i32) (local $s i32) (local $p i32) (local $q i32) (local $r i32)
    (block $done
      (loop $l
        (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
        (i32.store8 (i32.add (local.get $p) (i32.const 3)) (i32.add (local.get $i) (i32.const 11)))
        (i32.store (local.get $p) (i32.add (local.get $s) (i32.const 5)))
        (local.set $s (i32.add (local.get $s) (i32.load8_u (i32.add (local.get $p) (i32.const 3)))))
        (local.set $s (i32.add (local.get $s) (i32.load (i32.add (local.get $p) (i32.and (local.get $q) (i32.const 1020))))))
        (local.set $s (call $mix (local.get $s) (local.get $i)))
        (local.set $s (call_indirect (type $t) (local.get $s) (local.get $r) (i32.and (local.get $i) (i32.const 1))))
        (block $c (block $b (block $a (br_table $a $b $c (i32.rem_u (local.get $i) (i32.const 3))))
            (local.set $s (i32.xor (local.get $s) (i32.const 0x5555))) (br $c))
          (local.set $s (i32.rotl (local.get $s) (i32.const 1))))
        (local.set $s (i32.add (local.get $s)
          (block $v (result i32) (br_if $v (i32.const 7) (i32.and (local.get $s) (i32.const 1))) (drop) (i32.const 9))))
        (if (i32.eqz (i32.and (local.get $i) (i32.const 15)))
          (then (memory.fill (i32.const 1000) (local.get $i) (i32.const 600))))
        (local.set $p (i32.add (local.get $p) (local.get $step)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (local.set $q (local.get $r))
        (local.set $r (local.get $s))
        (br $l)))
    (local.get $s))
  (func (export "orbit") (param $n i32) (result i32) (local $x f64) (local $y f64) (local $t f64) (local $k i32)
    (local.set $x (f64.const 0.25))
    (loop $l
      (local.set $t (f64.add (f64.sub (f64.mul (local.get $x) (local.get $x)) (f64.mul (local.get $y) (local.get $y))) (f64.const -0.5)))
      (local.set $y (f64.add (f64.mul (f64.const 2) (f64.mul (local.get $x) (local.get $y))) (f64.const 0.3)))
      (local.set $x (local.get $t))
      (local.set $k (i32.add (local.get $k) (select (i32.const 1) (i32.const 2) (f64.lt (local.get $x) (f64.const 0)))))
      (br_if $l (i32.ne (local.tee $n (i32.sub (local.get $n) (i32.const 1))) (i32.const 0))))
    (i32.add (local.get $k) (i32.trunc_f64_s (f64.mul (local.get $x) (f64.const 1000)))))
  (func (export "stores_second") (param $p i32) (param $end i32) (result i32)
    (loop $l
        (i32.store8 (i32.add (local.get $p) (i32.const 0)) (i32.add (local.get $p) (i32.const 1)))
        (i32.store8 (i32.add (local.get $p) (i32.const 3)) (i32.add (local.get $p) (i32.const 10)))
        (i32.store8 (i32.add (local.get $p) (i32.const 1)) (i32.add (local.get $p) (i32.const 4)))
        (i32.store8 (i32.add (local.get $p) (i32.const 2)) (i32.add (local.get $p) (i32.const 7)))
      (i32.store16 (local.get $p) (i32.add (local.get $end) (i32.const 7)))
      (i32.store16 (i32.add (local.get $p) (i32.const -2)) (local.get $end))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $p) (local.get $end))))
    (local.get $p))
  (func (export "stores_first") (param $p i32) (param $end i32) (result i32)
    (loop $l
        (i32.store8 (i32.add (local.get $p) (i32.const 3)) (i32.add (local.get $p) (i32.const 10)))
        (i32.store8 (i32.add (local.get $p) (i32.const 0)) (i32.add (local.get $p) (i32.const 1)))
        (i32.store8 (i32.add (local.get $p) (i32.const 1)) (i32.add (local.get $p) (i32.const 4)))
        (i32.store8 (i32.add (local.get $p) (i32.const 2)) (i32.add (local.get $p) (i32.const 7)))
      (i32.store16 (local.get $p) (i32.add (local.get $end) (i32.const 7)))
      (i32.store16 (i32.add (local.get $p) (i32.const -2)) (local.get $end))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $p) (local.get $end))))
    (local.get $p))
  (func (export "loads_second") (param $p i32) (param $end i32) (result i32) (local $s i32)
    (loop $l
      (local.set $s (i32.add (i32.add (local.get $s) (i32.load8_u (i32.add (local.get $p) (i32.const 0))))
                             (i32.load8_u (i32.add (local.get $p) (i32.const 3)))))
      (local.set $s (i32.add (i32.add (local.get $s) (i32.load8_s (i32.add (local.get $p) (i32.const 1))))
                             (i32.load8_s (i32.add (local.get $p) (i32.const 2)))))
      (local.set $s (i32.add (i32.add (local.get $s) (i32.load16_u (i32.add (local.get $p) (i32.const -300))))
                             (i32.load16_u (i32.add (local.get $p) (i32.const -297)))))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $p) (local.get $end))))
    (local.get $s))
  (func (export "loads_first") (param $p i32) (param $end i32) (result i32) (local $s i32)
    (loop $l
      (local.set $s (i32.add (i32.add (local.get $s) (i32.load8_u (i32.add (local.get $p) (i32.const 3))))
                             (i32.load8_u (i32.add (local.get $p) (i32.const 0)))))
      (local.set $s (i32.add (i32.add (local.get $s) (i32.load8_s (i32.add (local.get $p) (i32.const 1))))
                             (i32.load8_s (i32.add (local.get $p) (i32.const 2)))))
      (local.set $s (i32.add (i32.add (local.get $s) (i32.load16_u (i32.add (local.get $p) (i32.const -300))))
                             (i32.load16_u (i32.add (local.get $p) (i32.const -297)))))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $p) (local.get $end))))
    (local.get $s))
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

  (func (export "bytes") (param i32) (result i32)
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
  (func (export "bytes_w") (param i32) (result i32)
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
  (func (export "bytes_w_first") (param i32) (result i32)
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
  (func (export "bytes_r0") (param i32) (result i32)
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
  (func (export "bytes_r1") (param i32) (result i32)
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
  (func (export "bytes_r2") (param i32) (result i32)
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
  (func (export "bytes_r3") (param i32) (result i32)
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
  (func (export "sha_at") (param $blocks i32) (param $buf i32) (param $sp i32) (result i32)
    (global.set $buf (local.get $buf)) (global.set $__stack_pointer (local.get $sp)) (call $sha256 (local.get $blocks)))
  (func (export "rounds") (param i32) (result i32) (call $rounds (local.get 0)))
  (func (export "int_loop") (param i32) (result i32) (call $int_loop (local.get 0)))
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
  (func (export "mandelbrot") (param i32) (result i32) (call $mandelbrot (local.get 0)))
)

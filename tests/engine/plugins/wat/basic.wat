;; A plug-in whose behaviour the first byte of its parameters picks (tests hand raw parameter bytes).
(module
  (memory (export "memory") 1 64)
  (global $next (mut i32) (i32.const 1024))
  (func (export "tdq_alloc") (param $n i32) (result i32)
    (local $at i32)
    (local.set $at (global.get $next))
    (global.set $next (i32.add (global.get $next) (local.get $n)))
    (local.get $at))
  (func $pack (param $addr i32) (param $len i32) (result i64)
    (i64.or (i64.shl (i64.extend_i32_u (local.get $len)) (i64.const 32)) (i64.extend_i32_u (local.get $addr))))
  (func (export "tdq_run") (param $in i32) (param $inlen i32) (param $p i32) (param $plen i32) (result i64)
    (local $mode i32)
    (local.set $mode (i32.load8_u (local.get $p)))
    ;; e: echo the input
    (if (i32.eq (local.get $mode) (i32.const 101)) (then (return (call $pack (local.get $in) (local.get $inlen)))))
    ;; p: echo the parameters
    (if (i32.eq (local.get $mode) (i32.const 112)) (then (return (call $pack (local.get $p) (local.get $plen)))))
    ;; n: an error code
    (if (i32.eq (local.get $mode) (i32.const 110)) (then (return (i64.const -7))))
    ;; z: an empty answer
    (if (i32.eq (local.get $mode) (i32.const 122)) (then (return (i64.const 0))))
    ;; l: never ends
    (if (i32.eq (local.get $mode) (i32.const 108)) (then (loop $spin (br $spin))))
    ;; o / O: 16 bytes ending at the end of memory, or one byte past it
    (if (i32.eq (local.get $mode) (i32.const 111))
      (then (return (call $pack (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 16)) (i32.const 16)))))
    (if (i32.eq (local.get $mode) (i32.const 79))
      (then (return (call $pack (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 15)) (i32.const 16)))))
    ;; g: a growth past the budget is refused (-1) and the run goes on
    (if (i32.eq (local.get $mode) (i32.const 103))
      (then (if (i32.eq (memory.grow (i32.const 40)) (i32.const -1))
        (then (return (call $pack (local.get $in) (local.get $inlen))))
        (else (return (i64.const -2))))))
    ;; t: traps
    (if (i32.eq (local.get $mode) (i32.const 116)) (then unreachable))
    (i64.const -1)))

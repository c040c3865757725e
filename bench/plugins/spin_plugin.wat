;; A plug-in that loops a million steps and answers with its input.
(module
  (memory (export "memory") 1)
  (func $spin (param $n i32) (result i32)
    (local $acc i32)
    (block $done
      (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $n)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
    (local.get $acc))
  (global $next (mut i32) (i32.const 1024))
  (func (export "tdq_alloc") (param $n i32) (result i32)
    (local $at i32)
    (local.set $at (global.get $next))
    (global.set $next (i32.add (global.get $next) (local.get $n)))
    (local.get $at))
  (func (export "tdq_run") (param $in i32) (param $inlen i32) (param i32 i32) (result i64)
    (drop (call $spin (i32.const 1000000)))
    (i64.or (i64.shl (i64.extend_i32_u (local.get $inlen)) (i64.const 32)) (i64.extend_i32_u (local.get $in)))))

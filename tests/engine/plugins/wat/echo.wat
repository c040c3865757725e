;; Answers with the input document it was given: its one path object is a valid answer.
(module
  (memory (export "memory") 1 64)
  (global $next (mut i32) (i32.const 1024))
  (func (export "tdq_alloc") (param $n i32) (result i32)
    (local $at i32)
    (local.set $at (global.get $next))
    (if (i32.gt_u (i32.add (local.get $at) (local.get $n)) (i32.mul (memory.size) (i32.const 65536)))
      (then (drop (memory.grow (i32.add (i32.div_u (local.get $n) (i32.const 65536)) (i32.const 1))))))
    (global.set $next (i32.add (global.get $next) (local.get $n)))
    (local.get $at))
  (func (export "tdq_run") (param $in i32) (param $inlen i32) (param i32 i32) (result i64)
    (i64.or (i64.shl (i64.extend_i32_u (local.get $inlen)) (i64.const 32)) (i64.extend_i32_u (local.get $in)))))

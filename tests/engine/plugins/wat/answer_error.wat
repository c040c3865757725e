;; Answers with its own failure report.
(module
  (memory (export "memory") 1)
  (data (i32.const 16) "{\"error\":\"bad\\ninput\"}")
  (global $next (mut i32) (i32.const 1024))
  (func (export "tdq_alloc") (param $n i32) (result i32)
    (local $at i32)
    (local.set $at (global.get $next))
    (global.set $next (i32.add (global.get $next) (local.get $n)))
    (local.get $at))
  (func (export "tdq_run") (param i32 i32 i32 i32) (result i64)
    (i64.or (i64.shl (i64.const 22) (i64.const 32)) (i64.const 16))))

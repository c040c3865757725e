(module
  (memory (export "mem") 1)
  (global (export "memory") i32 (i32.const 0))
  (func (export "tdq_alloc") (param i32) (result i32) (i32.const 16))
  (func (export "tdq_run") (param i32 i32 i32 i32) (result i64) (i64.const 0)))

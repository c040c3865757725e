;; The block it hands out starts at the last byte of its one page.
(module
  (memory (export "memory") 1)
  (func (export "tdq_alloc") (param i32) (result i32) (i32.const 65535))
  (func (export "tdq_run") (param i32 i32 i32 i32) (result i64) (i64.const 0)))

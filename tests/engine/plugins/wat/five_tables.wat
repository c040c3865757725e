;; One table more than a run allows.
(module
  (memory (export "memory") 1)
  (table 1 funcref) (table 1 funcref) (table 1 funcref) (table 1 funcref) (table 1 funcref)
  (func (export "tdq_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "tdq_run") (param i32 i32 i32 i32) (result i64) (i64.const 0)))

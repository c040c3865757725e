(module (memory (export "memory") 1) (data (i32.const 65526) "0123456789"))

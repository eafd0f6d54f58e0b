// The callback forms as promises: calls `method` on `pkcs11` with `args` and a
// callback, and settles with what the callback was given. The callback must
// be called once, with exactly two arguments, error first.
export function viaCallback(pkcs11, method, ...args) {
  return new Promise((resolve, reject) => {
    let calls = 0;
    pkcs11[method](...args, function (...given) {
      calls += 1;
      if (calls !== 1 || given.length !== 2) {
        reject(
          new Error(`${method}: callback called ${calls} times with ${given.length} arguments`),
        );
        return;
      }
      const [error, result] = given;
      if (error !== null) {
        if (result !== null) reject(new Error(`${method}: error with result ${result}`));
        else reject(error);
        return;
      }
      resolve(result);
    });
  });
}

// React's profiling build of the client renderer has the client's interface.
declare module "react-dom/profiling" {
  export * from "react-dom/client";
}

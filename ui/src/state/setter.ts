import type { Dispatch, SetStateAction } from "react";

// What useState hands back for changing a member.
export type Setter<T> = Dispatch<SetStateAction<T>>;

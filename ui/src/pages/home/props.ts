import { NavigateFunction } from "react-router-dom";
import { PassingProps } from "../../state/context";

// Every child of the home page gets the shared state and the router's navigate.
export type HomeProps = PassingProps & { navigate: NavigateFunction };
